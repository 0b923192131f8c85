/* ThreadBlock displacements that the helper-segment stubs and the entry
   into translated code address from EBP. Plain defines, so that the
   assembly includes them too; helper_segment.cpp checks each one against
   the ThreadBlock layout. */
#pragma once

#define TB_RECORD 0x0c
#define TB_RUN_STATE 0x10
#define TB_GUEST_R0 0x30
#define TB_GUEST_R13 0x64
#define TB_GUEST_R14 0x68
#define TB_GUEST_R15 0x6c
#define TB_GUEST_FLAGS 0x70
#define TB_GUEST_MXCSR 0x190
#define TB_GUEST_PC_SPLIT 0x1b4
#define TB_CURRENT_BLOCK 0x528
#define TB_HOST_MXCSR 0x52c
#define TB_ENTRY_ADDRESS 0x530
#define TB_HOST_STACK 0x534
#define TB_ON_HOST_STACK 0x538
#define TB_GUEST_SP_SAVED 0x53c
#define TB_XMM_SCRATCH_SAVE 0x480
#define TB_FORCE_INTERPRET 0x548
#define TB_BRANCH_CACHE 0x550
#if VELMORA_STANDALONE
#define TB_SIGNAL_PENDING 0x262c
#else
#define TB_SIGNAL_PENDING 0x2634
#endif

/* The ThreadRecord field that the library-call trampolines read through
   the record pointer at TB_RECORD. */
#define REC_HOST_JNI_ENV 0x1c

/* trampolineGlobals (runtime/bridge_hooks.h): where the trampolines find
   the LibraryCallTable, the CodeChangeCounter and the GlobalStopLock. */
#define TG_LIBRARY_CALL_TABLE 0
#define TG_CODE_CHANGE_COUNTER 4
#define TG_GLOBAL_STOP_LOCK 8

/* The stubs' geometry. */
#define EXIT_STUB_COUNT 22
#define EXIT_STUB_SPACING 36
#define SERVICE_STUB_SPACING 20
#define ENTRY_PROLOGUE_SIZE 10

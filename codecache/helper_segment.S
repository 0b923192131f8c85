/* The helper segment: the code and constants that translated code calls or
   jumps to, one contiguous run from __text_rel_seg_0 to __text_rel_seg_4.
   libvelmora may copy it to the start of the code-cache area; every 32-bit
   relative field here whose target lies outside the segment is listed in
   __text_rel_tbl_0 (a count, then offsets from the segment's start), so that
   the copy can be corrected. A routine that belongs to the segment goes in
   this file, or is reached from here by an OUTWARD jump.

   Translated code holds the ThreadBlock in EBP, the guest sp in ESP and the
   guest flag word in EAX. At the exits, every other register is dead: the
   unit has written the guest registers back to their homes. */
#include "codecache/stub_offsets.h"

/* A symbol of this file: global, and hidden in the library (which exports
   only the segment's markers). */
.macro SYMBOL name:req
	.globl \name
#ifdef VELMORA_LIBRARY
	.hidden \name
#endif
.endm

/* A relative field aimed outside the segment: the 32-bit value and its
   fix-up entry. */
.macro OUTWARD_FIELD value:vararg
9997:
	.long \value
	.pushsection .rodata.velmora_helper_fixups, "a"
	.long 9997b - __text_rel_seg_0
	.popsection
.endm
/* JMP and CALL with a 32-bit displacement to a routine outside. */
.macro OUTWARD_JMP target:req
	.byte 0xe9
	OUTWARD_FIELD \target - (. + 4)
.endm
.macro OUTWARD_CALL target:req
	.byte 0xe8
	OUTWARD_FIELD \target - (. + 4)
.endm

	.section .rodata.velmora_helper_fixups, "a"
	.balign 4
	.globl __text_rel_tbl_0
	.type __text_rel_tbl_0, @object
__text_rel_tbl_0:
	.long (helperFixupsEnd - helperFixups) / 4
helperFixups:

	.text
	.balign 16
	.globl __text_rel_seg_0
__text_rel_seg_0:
	/* The ARM trap words: the guest-return trap (SVC #10) and the word given
	   to unsupported symbols (SVC #2), then eight bytes of padding. */
	SYMBOL GuestReturnTrap
GuestReturnTrap:
	.long 0xEF00000A
	SYMBOL UnsupportedSymbolTrap
UnsupportedSymbolTrap:
	.long 0xEF000002
	.fill 8, 1, 0

/* The exclusive-access helpers (cdecl, stack arguments). */
.macro EXCLUSIVE_HELPER name:req, body:req
	SYMBOL \name
	.type \name, @function
\name:
	OUTWARD_JMP \body
	.size \name, .-\name
.endm
	EXCLUSIVE_HELPER guestLoadExclusive, exclusiveLoadWord
	EXCLUSIVE_HELPER guestLoadExclusiveByte, exclusiveLoadByte
	EXCLUSIVE_HELPER guestLoadExclusiveHalf, exclusiveLoadHalf
	EXCLUSIVE_HELPER guestLoadExclusiveDouble, exclusiveLoadDouble
	EXCLUSIVE_HELPER guestStoreExclusive, exclusiveStoreWord
	EXCLUSIVE_HELPER guestStoreExclusiveByte, exclusiveStoreByte
	EXCLUSIVE_HELPER guestStoreExclusiveHalf, exclusiveStoreHalf
	EXCLUSIVE_HELPER guestStoreExclusiveDouble, exclusiveStoreDouble

	/* The MXCSR image of units that run with a fixed SIMD control:
	   flush-to-zero, denormals-are-zero, all exceptions masked, round to
	   nearest. */
	.balign 4
	SYMBOL GuestMxcsr
GuestMxcsr:
	.long 0x9fc0
	/* The MXCSR of units whose only floating point is inline soft-float:
	   round to nearest, no flush to zero, every exception masked. */
	SYMBOL SoftFloatMxcsr
SoftFloatMxcsr:
	.long 0x1f80

/* ExitStub k, one per exit slot, 36 bytes apart: save the flag word and the
   guest sp, leave the translated state, switch to the host stack and have
   the exit linked by the slot's entry routine. */
	.balign 16
	.globl __text_rel_seg_1
__text_rel_seg_1:
	SYMBOL exitStubs
exitStubs:
.macro EXIT_STUB k:req
9990:
	movl %eax, TB_GUEST_FLAGS(%ebp)
	movl %esp, TB_GUEST_R13(%ebp)
	movl $1, TB_GUEST_SP_SAVED(%ebp)
	movl $0, TB_RUN_STATE(%ebp)
	movl TB_HOST_STACK(%ebp), %esp
	OUTWARD_JMP linkExitEntry\k
	.fill EXIT_STUB_SPACING - (. - 9990b), 1, 0xcc
.endm
	.irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21
	EXIT_STUB \k
	.endr
	SYMBOL exitStubsEnd
exitStubsEnd:

/* The indirect-branch lookup: the guest target is in r15. The thread's set,
   then the global set; a hit in the global set is copied into the thread's
   set. Every way is read and written as one 8-byte unit where another
   thread may write it; the thread's own ways are only ever redirected to
   exitToRunLoop by others, one host word at a time. A signal that
   interrupts this stub restarts it from its first instruction. */
	.balign 16
	.globl __text_rel_seg_2
__text_rel_seg_2:
	SYMBOL lookupIndirectBranch
	.type lookupIndirectBranch, @function
lookupIndirectBranch:
	movl TB_GUEST_R15(%ebp), %ecx
	movl %ecx, %edx
	andl $0x7fc, %edx
	shll $2, %edx
	cmpl TB_BRANCH_CACHE(%ebp,%edx), %ecx
	jne 1f
	jmp *TB_BRANCH_CACHE+4(%ebp,%edx)
1:	cmpl TB_BRANCH_CACHE+8(%ebp,%edx), %ecx
	jne 2f
	jmp *TB_BRANCH_CACHE+12(%ebp,%edx)
2:	movl %ecx, %ebx
	andl $0xfffc, %ebx
	shll $2, %ebx
#ifdef __PIC__
	call 3f
3:	popl %esi
	.byte 0x81, 0xc6		/* addl $(globalBranchCache - 3b), %esi */
	OUTWARD_FIELD globalBranchCache - 3b
	addl %esi, %ebx
#else
	addl $globalBranchCache, %ebx
#endif
	movdqu %xmm0, TB_XMM_SCRATCH_SAVE(%ebp)
	movq (%ebx), %xmm0
	movd %xmm0, %esi
	cmpl %esi, %ecx
	jne 4f
	/* Global way 0: into the thread's way 0. */
	movq %xmm0, TB_BRANCH_CACHE(%ebp,%edx)
	jmp 5f
4:	movq 8(%ebx), %xmm0
	movd %xmm0, %esi
	cmpl %esi, %ecx
	jne 6f
	/* Global way 1: the thread's way 0 moves to way 1. */
	movq TB_BRANCH_CACHE(%ebp,%edx), %xmm0
	movq %xmm0, TB_BRANCH_CACHE+8(%ebp,%edx)
	movq 8(%ebx), %xmm0
	movd %xmm0, %esi
	cmpl %esi, %ecx
	jne 6f
	movq %xmm0, TB_BRANCH_CACHE(%ebp,%edx)
5:	psrlq $32, %xmm0
	movd %xmm0, %esi
	movdqu TB_XMM_SCRATCH_SAVE(%ebp), %xmm0
	jmp *%esi
6:	movdqu TB_XMM_SCRATCH_SAVE(%ebp), %xmm0
	/* A miss: the run loop's way in, below. */
	.size lookupIndirectBranch, .-lookupIndirectBranch

/* Leave translated code for the hash lookup of r15: save the flag word and
   the guest sp, keep the guest's MXCSR, take the host's. */
	SYMBOL exitToRunLoop
	.type exitToRunLoop, @function
exitToRunLoop:
	movl %eax, TB_GUEST_FLAGS(%ebp)
	movl %esp, TB_GUEST_R13(%ebp)
	movl $1, TB_GUEST_SP_SAVED(%ebp)
	movl $0, TB_RUN_STATE(%ebp)
	stmxcsr TB_GUEST_MXCSR(%ebp)
	ldmxcsr TB_HOST_MXCSR(%ebp)
	movl TB_HOST_STACK(%ebp), %esp
	OUTWARD_CALL handleBranchCacheMiss
	.size exitToRunLoop, .-exitToRunLoop
	/* The filler: its address ends the range of the indirect-branch stubs. */
	SYMBOL exitToRunLoopFiller
exitToRunLoopFiller:
	int3
	.fill 7, 1, 0xcc

/* The service exits, 20 bytes each, in this order: leave for the run loop
   with a fixed exit reason. Translated code has saved what it must. */
	.globl __text_rel_seg_3
__text_rel_seg_3:
.macro SERVICE_EXIT name:req, reason:req
	SYMBOL \name
	.type \name, @function
\name:
	movl $0, TB_RUN_STATE(%ebp)
	movl TB_HOST_STACK(%ebp), %esp
	pushl $\reason
	OUTWARD_CALL leaveTranslatedCode
	.size \name, .-\name
.endm
	SYMBOL serviceExits
serviceExits:
	SERVICE_EXIT exitForSyscall, 1
	SERVICE_EXIT exitGuestReturned, 10
	SERVICE_EXIT exitForJniEnvCall, 15
	SERVICE_EXIT exitForJavaVmCall, 13
	SERVICE_EXIT exitForLibraryCall, 14
	SERVICE_EXIT exitForSlCall, 12
	SERVICE_EXIT exitForXaCall, 9
	SERVICE_EXIT exitToRedispatch, 0

/* The C string routines that the library-call replacements call: the C
   calling convention (arguments on the host stack, the first at 4(%esp);
   result in EAX). They use no XMM register and give back every register
   but EAX (the calling sequences rely on EBX, ESI, EDI, EBP and the XMM
   registers they do not save; ECX and EDX are kept as well). The direction
   flag is clear on entry and on return. */
	.balign 16
	SYMBOL helperMemcpy
	.type helperMemcpy, @function
helperMemcpy:				/* memcpy(dst, src, n) */
	pushl %edi
	pushl %esi
	pushl %ecx
	movl 16(%esp), %edi
	movl 20(%esp), %esi
	movl 24(%esp), %ecx
	movl %edi, %eax
	shrl $2, %ecx
	rep movsl
	movl 24(%esp), %ecx
	andl $3, %ecx
	rep movsb
	popl %ecx
	popl %esi
	popl %edi
	ret
	.size helperMemcpy, .-helperMemcpy

	.balign 16
	SYMBOL helperMemmove
	.type helperMemmove, @function
helperMemmove:				/* memmove(dst, src, n) */
	movl 4(%esp), %eax
	subl 8(%esp), %eax		/* dst - src below n: dst overlaps src's end */
	cmpl 12(%esp), %eax
	jae helperMemcpy		/* otherwise a forward copy is right */
	pushl %edi
	pushl %esi
	pushl %ecx
	movl 16(%esp), %edi
	movl 20(%esp), %esi
	movl 24(%esp), %ecx
	leal -1(%edi,%ecx), %edi	/* backwards, from the last byte */
	leal -1(%esi,%ecx), %esi
	std
	rep movsb
	cld
	movl 16(%esp), %eax
	popl %ecx
	popl %esi
	popl %edi
	ret
	.size helperMemmove, .-helperMemmove

	.balign 16
	SYMBOL helperMemset
	.type helperMemset, @function
helperMemset:				/* memset(dst, c, n) */
	pushl %edi
	pushl %ecx
	movl 12(%esp), %edi
	movzbl 16(%esp), %eax
	imull $0x01010101, %eax, %eax
	movl 20(%esp), %ecx
	shrl $2, %ecx
	rep stosl
	movl 20(%esp), %ecx
	andl $3, %ecx
	rep stosb
	movl 12(%esp), %eax
	popl %ecx
	popl %edi
	ret
	.size helperMemset, .-helperMemset

	.balign 16
	SYMBOL helperBzero
	.type helperBzero, @function
helperBzero:				/* bzero(dst, n) */
	pushl %edi
	pushl %ecx
	movl 12(%esp), %edi
	xorl %eax, %eax
	movl 16(%esp), %ecx
	shrl $2, %ecx
	rep stosl
	movl 16(%esp), %ecx
	andl $3, %ecx
	rep stosb
	popl %ecx
	popl %edi
	ret
	.size helperBzero, .-helperBzero

/* The compares give the difference of the first bytes that differ, as
   unsigned chars, or 0. */
	.balign 16
	SYMBOL helperStrcmp
	.type helperStrcmp, @function
helperStrcmp:				/* strcmp(a, b) */
	pushl %esi
	pushl %edi
	pushl %ecx
	movl 16(%esp), %esi
	movl 20(%esp), %edi
1:	movzbl (%esi), %eax
	movzbl (%edi), %ecx
	subl %ecx, %eax
	jne 2f
	testl %ecx, %ecx
	je 2f
	incl %esi
	incl %edi
	jmp 1b
2:	popl %ecx
	popl %edi
	popl %esi
	ret
	.size helperStrcmp, .-helperStrcmp

	.balign 16
	SYMBOL helperStrncmp
	.type helperStrncmp, @function
helperStrncmp:				/* strncmp(a, b, n) */
	pushl %esi
	pushl %edi
	pushl %ecx
	pushl %edx
	movl 20(%esp), %esi
	movl 24(%esp), %edi
	movl 28(%esp), %edx
	xorl %eax, %eax
1:	testl %edx, %edx
	je 2f
	movzbl (%esi), %eax
	movzbl (%edi), %ecx
	subl %ecx, %eax
	jne 2f
	testl %ecx, %ecx
	je 2f
	incl %esi
	incl %edi
	decl %edx
	jmp 1b
2:	popl %edx
	popl %ecx
	popl %edi
	popl %esi
	ret
	.size helperStrncmp, .-helperStrncmp

	.balign 16
	SYMBOL helperMemcmp
	.type helperMemcmp, @function
helperMemcmp:				/* memcmp(a, b, n) */
	pushl %esi
	pushl %edi
	pushl %ecx
	pushl %edx
	movl 20(%esp), %esi
	movl 24(%esp), %edi
	movl 28(%esp), %edx
	/* Four bytes at a time while four are left (no byte past n is read):
	   in the first word that differs, the lowest differing byte is the
	   first. The result is the difference of the first differing bytes,
	   as unsigned chars, as the byte loop gives it. */
3:	cmpl $4, %edx
	jb 1f
	movl (%esi), %eax
	movl (%edi), %ecx
	cmpl %ecx, %eax
	jne 4f
	addl $4, %esi
	addl $4, %edi
	subl $4, %edx
	jmp 3b
4:	movl %ecx, %edx
	xorl %eax, %ecx
	bsfl %ecx, %ecx
	andl $0x18, %ecx
	shrl %cl, %eax
	shrl %cl, %edx
	movzbl %al, %eax
	movzbl %dl, %edx
	subl %edx, %eax
	jmp 2f
1:	xorl %eax, %eax
5:	testl %edx, %edx
	je 2f
	movzbl (%esi), %eax
	movzbl (%edi), %ecx
	subl %ecx, %eax
	jne 2f
	incl %esi
	incl %edi
	decl %edx
	jmp 5b
2:	popl %edx
	popl %ecx
	popl %edi
	popl %esi
	ret
	.size helperMemcmp, .-helperMemcmp

/* The library-call trampolines (libvelmora only): the fast path of a call
   from translated code into a host library function, one routine per
   SignatureId that has one (codecache/gen_trampolines.py writes them from
   the signature table). Translated code calls one with EBP the ThreadBlock,
   ESP the host stack and the LibraryCallTable index as its cdecl argument;
   it keeps EBX, ESI, EDI and EBP and returns, or leaves for the run loop.
   Frame, from ESI: the result buffer, the CodeChangeCounter as read before
   the call, the saved EDI, ESI and EBX, the return address, the index.
   EDI holds trampolineGlobals, EBX the host function. Every call out is an
   OUTWARD_CALL with ESP 16-byte aligned. */
#ifdef VELMORA_LIBRARY
#define TRAMPOLINE_BUFFER 0
#define TRAMPOLINE_COUNTER 4
#define TRAMPOLINE_INDEX 24
.macro TRAMPOLINE_ENTER
	pushl %ebx
	pushl %esi
	pushl %edi
	subl $8, %esp
	movl %esp, %esi
#ifdef __PIC__
	call 7f
7:	popl %edi
	.byte 0x81, 0xc7		/* addl $(trampolineGlobals - 7b), %edi */
	OUTWARD_FIELD trampolineGlobals - 7b
#else
	movl $trampolineGlobals, %edi
#endif
	andl $-16, %esp
	subl $16, %esp
.endm
/* The host function of the entry, or the unresolved leave; then the
   counter is kept and the thread counts as in host code. */
.macro TRAMPOLINE_RESOLVE
	movl TRAMPOLINE_INDEX(%esi), %ebx
	movl TG_LIBRARY_CALL_TABLE(%edi), %ecx
	movl (%ecx,%ebx,8), %ebx
	testl %ebx, %ebx
	jz 8f
	movl TG_CODE_CHANGE_COUNTER(%edi), %ecx
	movl (%ecx), %ecx
	movl %ecx, TRAMPOLINE_COUNTER(%esi)
	movl $3, TB_RUN_STATE(%ebp)
.endm
/* Back in translated code unless the world stops in a mode that may
   delete or move translations (2, 3, 4, 6) or translations changed during
   the call: then the guest goes on at r14 through the run loop. The fence
   keeps the StopMode load from passing the RunState store. */
.macro TRAMPOLINE_RETURN
	movl $1, TB_RUN_STATE(%ebp)
	lock addl $0, (%esp)
	movl TG_GLOBAL_STOP_LOCK(%edi), %ecx
	movl (%ecx), %ecx
	cmpl $6, %ecx
	je 9f
	subl $2, %ecx
	cmpl $2, %ecx
	jbe 9f
	movl TG_CODE_CHANGE_COUNTER(%edi), %ecx
	movl (%ecx), %ecx
	cmpl TRAMPOLINE_COUNTER(%esi), %ecx
	jne 9f
	leal 8(%esi), %esp
	popl %edi
	popl %esi
	popl %ebx
	ret
9:	movl TB_GUEST_R14(%ebp), %eax
	movl %eax, TB_GUEST_R15(%ebp)
	movl $0, TB_GUEST_PC_SPLIT(%ebp)
	movl $0, TB_RUN_STATE(%ebp)
	jmp 6f
	/* Unresolved (or guarded): r15 still names the calling instruction,
	   which the interpreter runs once, through the slow path. */
8:	movl $0, TB_GUEST_PC_SPLIT(%ebp)
	movl $0, TB_RUN_STATE(%ebp)
	movb $1, TB_FORCE_INTERPRET(%ebp)
6:	andl $-16, %esp
	subl $16, %esp
	movl $0, (%esp)
	OUTWARD_CALL leaveTranslatedCode
.endm
#include "codecache/library_call_trampolines.inc"
#endif

/* The forwarders (libvelmora only): one plain tail jump each, 8 bytes
   apart from outwardForwarders, for the routines that translated code
   calls outside the segment. libvelmora loads at another address in every
   process; the copy's jump is corrected from the fix-up table, so that a
   unit that calls forwarder k's copy reaches this process's
   outwardRoutineJump k, which jumps on to routine k of
   outwardRoutineTable (filled by the translator at start-up). The stack
   and every register but ECX (which the routines' C convention does not
   keep anyway) reach the routine as the caller left them
   (outwardCallAddress). */
#ifdef VELMORA_LIBRARY
.macro FORWARDER k:req
	OUTWARD_JMP outwardRoutineJump\k
	.fill 3, 1, 0xcc
.endm
	.balign 16
	SYMBOL outwardForwarders
outwardForwarders:
	.irp k, 0,1,2,3,4,5,6,7
	FORWARDER \k
	.endr
	SYMBOL outwardForwardersEnd
outwardForwardersEnd:
#endif

/* The SimdHelper routines that translated NEON code calls: no call, no
   jump and no reference out of the routine, so the fix-up table needs no
   entry for them. Then, last, the SimdConstantPool. */
#include "simd/simd_helpers_segment.inc"
	.balign 16
#include "simd/simd_pool.inc"

	.balign 16
	.globl __text_rel_seg_4
__text_rel_seg_4:

	.section .rodata.velmora_helper_fixups, "a"
helperFixupsEnd:
	.globl __text_rel_tbl_1
	.type __text_rel_tbl_1, @object
__text_rel_tbl_1:
	.long 0

/* Outside the segment: the entry into translated code and the per-slot
   entry routines of the exit stubs. */
	.text
	.balign 16
	SYMBOL enterTranslatedCode
	.type enterTranslatedCode, @function
enterTranslatedCode:
	movl %fs:0, %ebp
	movl $1, TB_GUEST_SP_SAVED(%ebp)
	movl $0, TB_ON_HOST_STACK(%ebp)
	movl $1, TB_RUN_STATE(%ebp)
	cmpl $0, TB_SIGNAL_PENDING(%ebp)
	jne 1f
	stmxcsr TB_HOST_MXCSR(%ebp)
	movl TB_GUEST_FLAGS(%ebp), %eax
	movl TB_GUEST_R13(%ebp), %esp
	movl $0, TB_GUEST_SP_SAVED(%ebp)
	ldmxcsr TB_GUEST_MXCSR(%ebp)
	jmp *TB_ENTRY_ADDRESS(%ebp)
1:	/* A guest signal is pending: deliver it first. */
	movl $0, TB_RUN_STATE(%ebp)
	movl TB_HOST_STACK(%ebp), %esp
	subl $12, %esp
	pushl $0
	call leaveTranslatedCode
	hlt
	.size enterTranslatedCode, .-enterTranslatedCode
	SYMBOL enterTranslatedCodeEnd
enterTranslatedCodeEnd:

/* Slot k's routine: keep the guest's MXCSR, take the host's and link. */
.macro LINK_ENTRY k:req
	.type linkExitEntry\k, @function
linkExitEntry\k:
	stmxcsr TB_GUEST_MXCSR(%ebp)
	ldmxcsr TB_HOST_MXCSR(%ebp)
	subl $12, %esp
	pushl $\k
	call linkBlockExit
	hlt
	.size linkExitEntry\k, .-linkExitEntry\k
.endm
	.irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21
	LINK_ENTRY \k
	.endr

#ifdef VELMORA_LIBRARY
/* Forwarder k's way on: a jump through word k of outwardRoutineTable, the
   table found from this routine's own address (ECX). */
	.balign 16
outwardPcThunk:
	movl (%esp), %ecx
	ret
.macro OUTWARD_ROUTINE_JUMP k:req
	.type outwardRoutineJump\k, @function
outwardRoutineJump\k:
#ifdef __PIC__
	call outwardPcThunk
9996:
	.byte 0xff, 0xa1		/* jmp *(outwardRoutineTable + 4k - 9996b)(%ecx) */
	.long outwardRoutineTable + 4 * \k - 9996b
#else
	jmp *outwardRoutineTable + 4 * \k
#endif
	.size outwardRoutineJump\k, .-outwardRoutineJump\k
.endm
	.irp k, 0,1,2,3,4,5,6,7
	OUTWARD_ROUTINE_JUMP \k
	.endr
#endif

	.section .note.GNU-stack,"",@progbits

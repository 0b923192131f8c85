/* The JNIEnv bridge's guest-visible data:
   GuestJniEnvStubs  229 ARM words in the library's read-only text, one per
                     JNI slot 4 to 232 in slot order; the word of slot n is
                     SVC #((n + 1) * 16 + 15), the trap word of ExitReason 15
                     with index n + 1. The run loop counts the library's own
                     image as guest code, so a called word is interpreted
                     and leaves for handleJniEnvCall with the pc past it.
   GuestJniEnvTable  the guest's JNINativeInterface, 233 words: words 0 to 3
                     (the reserved entries) 0, word n the address of slot n's
                     stub. Read-only once relocated. */
	.text
	.p2align 4
	.globl GuestJniEnvStubs
	.hidden GuestJniEnvStubs
	.type GuestJniEnvStubs, @object
GuestJniEnvStubs:
	.set slot, 4
	.rept 229
	.long 0xEF000000 + (slot + 1) * 16 + 15
	.set slot, slot + 1
	.endr
	.size GuestJniEnvStubs, .-GuestJniEnvStubs

	.section .data.rel.ro,"aw",@progbits
	.p2align 2
	.globl GuestJniEnvTable
	.hidden GuestJniEnvTable
	.type GuestJniEnvTable, @object
GuestJniEnvTable:
	.long 0, 0, 0, 0
	.set slot, 4
	.rept 229
	.long GuestJniEnvStubs + (slot - 4) * 4
	.set slot, slot + 1
	.endr
	.size GuestJniEnvTable, .-GuestJniEnvTable

	.section .note.GNU-stack,"",@progbits

/* The JavaVM GuestEntryStubs: one ARM SVC trap word per function of the
   invocation interface (ExitReason 13, index n + 4 for function n), in the
   library's read-only text, where the interpreter runs them as guest code.
   java_vm.h gives the same words as javaVmTrapWord(n). */
	.text
	.balign 4
	.globl GuestJavaVmStubs
	.hidden GuestJavaVmStubs
	.type GuestJavaVmStubs, @object
GuestJavaVmStubs:
	.long 0xEF00004D	/* 0 DestroyJavaVM */
	.long 0xEF00005D	/* 1 AttachCurrentThread */
	.long 0xEF00006D	/* 2 DetachCurrentThread */
	.long 0xEF00007D	/* 3 GetEnv */
	.long 0xEF00008D	/* 4 AttachCurrentThreadAsDaemon */
	.size GuestJavaVmStubs, .-GuestJavaVmStubs

	.section .note.GNU-stack,"",@progbits

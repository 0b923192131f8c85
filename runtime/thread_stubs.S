/* The raw clone (x86 120) of new runtime and guest threads:
   cloneRuntimeThread / cloneGuestThread(flags, stack, parentTid, tls,
   childTid). The parent gets the result back; the child starts on the new
   stack, whose top word (at the new stack pointer) is its ThreadStartBlock,
   and calls the matching start routine with it, which never returns. */
	.text
	.hidden threadChildStartRuntime
	.hidden threadChildStartGuest

.macro CLONE_STUB name, childEntry
	.globl \name
	.type \name, @function
\name:
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 16(%esp), %ebx
	movl 20(%esp), %ecx
	movl 24(%esp), %edx
	movl 28(%esp), %esi
	movl 32(%esp), %edi
	movl $120, %eax
	int $0x80
	testl %eax, %eax
	jz 1f
	popl %edi
	popl %esi
	popl %ebx
	ret
1:
	/* The child: nothing of the parent's frame exists on this stack. */
	xorl %ebp, %ebp
	movl (%esp), %eax
	andl $-16, %esp
	subl $12, %esp
	pushl %eax
	call \childEntry
	hlt
	.size \name, .-\name
.endm

	CLONE_STUB cloneRuntimeThread, threadChildStartRuntime
	CLONE_STUB cloneGuestThread, threadChildStartGuest

	.section .note.GNU-stack,"",@progbits

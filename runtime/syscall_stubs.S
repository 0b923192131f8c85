/* Raw system-call stubs of the runtime (cdecl, INT 0x80). */
	.text
	.globl rawSyscall5
	.type rawSyscall5, @function
rawSyscall5:
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 16(%esp), %eax
	movl 20(%esp), %ebx
	movl 24(%esp), %ecx
	movl 28(%esp), %edx
	movl 32(%esp), %esi
	movl 36(%esp), %edi
	int $0x80
	popl %edi
	popl %esi
	popl %ebx
	ret
	.size rawSyscall5, .-rawSyscall5

	.globl rawSyscall6
	.type rawSyscall6, @function
rawSyscall6:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 20(%esp), %eax
	movl 24(%esp), %ebx
	movl 28(%esp), %ecx
	movl 32(%esp), %edx
	movl 36(%esp), %esi
	movl 40(%esp), %edi
	movl 44(%esp), %ebp
	int $0x80
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret
	.size rawSyscall6, .-rawSyscall6

	.globl sigreturnRestorer
	.type sigreturnRestorer, @function
sigreturnRestorer:
	movl $173, %eax
	int $0x80
	hlt
	.size sigreturnRestorer, .-sigreturnRestorer

	.section .note.GNU-stack,"",@progbits

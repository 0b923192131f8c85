/* Process entry of velmora: argc at the initial stack pointer, argv above
   it, envp after argv's terminating null. Ends with the exit system call
   (x86 1) and runnerMain's result. */
	.text
	.globl runnerStart
	.type runnerStart, @function
runnerStart:
	xorl %ebp, %ebp
	movl (%esp), %eax
	leal 4(%esp), %ecx
	leal 8(%esp,%eax,4), %edx
	andl $-16, %esp
	subl $4, %esp
	pushl %edx
	pushl %ecx
	pushl %eax
	call runnerMain
	movl %eax, %ebx
	movl $1, %eax
	int $0x80
	hlt
	.size runnerStart, .-runnerStart

	.section .note.GNU-stack,"",@progbits

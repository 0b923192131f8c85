/* Recovery frames of the run loop and of the guarded copies, and the switch
   to the runtime stack. Block byte 0x534 is ThreadRuntimeArea.hostStack,
   0x54c its runtimeStackTop. */
	.text
	.globl runLoopSetjmp
	.type runLoopSetjmp, @function
runLoopSetjmp:
	movl 4(%esp), %eax
	movl %ebp, 0(%eax)
	leal 4(%esp), %ecx
	movl %ecx, 4(%eax)
	movl (%esp), %edx
	movl %edx, 8(%eax)
	movl %ebx, 12(%eax)
	movl %ecx, %fs:0x534
	xorl %eax, %eax
	ret
	.size runLoopSetjmp, .-runLoopSetjmp

	.globl runLoopLongjmp
	.type runLoopLongjmp, @function
runLoopLongjmp:
	movl 4(%esp), %edx
	movl 8(%esp), %eax
	movl 0(%edx), %ebp
	movl 12(%edx), %ebx
	movl 4(%edx), %esp
	jmp *8(%edx)
	.size runLoopLongjmp, .-runLoopLongjmp

	.globl guardSetjmp
	.type guardSetjmp, @function
guardSetjmp:
	pushl %eax
	movl 8(%esp), %eax
	popl 0(%eax)
	movl %ebx, 4(%eax)
	movl %ecx, 8(%eax)
	movl %edx, 12(%eax)
	movl %esi, 16(%eax)
	movl %edi, 20(%eax)
	movl %ebp, 24(%eax)
	leal 4(%esp), %ecx
	movl %ecx, 28(%eax)
	movl (%esp), %ecx
	movl %ecx, 32(%eax)
	movl 8(%eax), %ecx
	xorl %eax, %eax
	ret
	.size guardSetjmp, .-guardSetjmp

	.globl guardLongjmp
	.type guardLongjmp, @function
guardLongjmp:
	movl 4(%esp), %edx
	movl 8(%esp), %eax
	movl %eax, 0(%edx)
	movl 4(%edx), %ebx
	movl 8(%edx), %ecx
	movl 16(%edx), %esi
	movl 20(%edx), %edi
	movl 24(%edx), %ebp
	movl 28(%edx), %esp
	pushl 32(%edx)
	movl 12(%edx), %edx
	ret
	.size guardLongjmp, .-guardLongjmp

	.globl callOnRuntimeStack
	.type callOnRuntimeStack, @function
callOnRuntimeStack:
	movl 4(%esp), %eax
	movl 8(%esp), %ecx
	movl 12(%esp), %edx
	movl %fs:0x54c, %esp
	xorl %ebp, %ebp
	subl $8, %esp
	pushl %edx
	pushl %ecx
	call *%eax
	call runtimeStackRoutineReturned
	hlt
	.size callOnRuntimeStack, .-callOnRuntimeStack

	.section .note.GNU-stack,"",@progbits

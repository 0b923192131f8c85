/* Stack switches of nested signal delivery. */
	.text
	/* switchStackAndRun(sp, fn): continue on the stack sp (16-byte
	   aligned by the caller) in fn, which never returns. */
	.globl switchStackAndRun
	.type switchStackAndRun, @function
switchStackAndRun:
	movl 4(%esp), %eax
	movl 8(%esp), %ecx
	movl %eax, %esp
	xorl %ebp, %ebp
	call *%ecx
	hlt
	.size switchStackAndRun, .-switchStackAndRun

	/* returnThroughHostFrame(frame): a copy of the x86 kernel's rt signal
	   frame; the kernel finds the frame 4 bytes below ESP (past the return
	   address word that the handler's ret would have popped). */
	.globl returnThroughHostFrame
	.type returnThroughHostFrame, @function
returnThroughHostFrame:
	movl 4(%esp), %eax
	leal 4(%eax), %esp
	movl $173, %eax
	int $0x80
	hlt
	.size returnThroughHostFrame, .-returnThroughHostFrame

	.section .note.GNU-stack,"",@progbits

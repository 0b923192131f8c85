/* The library-call slow path's calls of host functions:
     u64 hostCallWords(u32 function, const u32* words, u32 count)
     u64 hostCallFloatBits(u32 function, const u32* words, u32 count)
     u64 hostCallDoubleBits(u32 function, const u32* words, u32 count)
   copy count words to the host stack (words[0] at the lowest address, ESP
   16-byte aligned at the call), call the function with the x86 C
   convention and give back EDX:EAX; the float and double forms pop the
   x87 result and give back its bits as a 32-bit float (EAX, EDX 0) or a
   64-bit double (EDX:EAX). The runtime is compiled for SSE arithmetic, so
   the x87 result is only ever taken here. ESP is restored from EBP: a
   host function that removes its hidden result pointer itself (ret $4)
   leaves the frame as sound as one that does not. EBX, ESI, EDI and EBP
   are kept; the direction flag is clear at the call. */
	.text

/* Frame: 0(%ebp) the caller's EBP, 8 function, 12 words, 16 count;
   -4 ESI, -8 EDI, -16..-9 the scratch slot of the x87 result. */
.macro HOST_CALL_PROLOGUE
	pushl %ebp
	movl %esp, %ebp
	pushl %esi
	pushl %edi
	subl $8, %esp
	movl 16(%ebp), %ecx
	movl 12(%ebp), %esi
	leal 0(,%ecx,4), %eax
	subl %eax, %esp
	andl $-16, %esp
	movl %esp, %edi
	cld
	rep movsl
	call *8(%ebp)
.endm

.macro HOST_CALL_EPILOGUE
	leal -8(%ebp), %esp
	popl %edi
	popl %esi
	popl %ebp
	ret
.endm

	.globl hostCallWords
	.hidden hostCallWords
	.type hostCallWords, @function
hostCallWords:
	HOST_CALL_PROLOGUE
	HOST_CALL_EPILOGUE
	.size hostCallWords, .-hostCallWords

	.globl hostCallFloatBits
	.hidden hostCallFloatBits
	.type hostCallFloatBits, @function
hostCallFloatBits:
	HOST_CALL_PROLOGUE
	fstps -16(%ebp)
	movl -16(%ebp), %eax
	xorl %edx, %edx
	HOST_CALL_EPILOGUE
	.size hostCallFloatBits, .-hostCallFloatBits

	.globl hostCallDoubleBits
	.hidden hostCallDoubleBits
	.type hostCallDoubleBits, @function
hostCallDoubleBits:
	HOST_CALL_PROLOGUE
	fstpl -16(%ebp)
	movl -16(%ebp), %eax
	movl -12(%ebp), %edx
	HOST_CALL_EPILOGUE
	.size hostCallDoubleBits, .-hostCallDoubleBits

	.section .note.GNU-stack,"",@progbits

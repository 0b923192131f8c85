// The translator's fault-safe read of a guest word:
//   s32 probeGuestWord(u32 address, u32* out)
// returns 1 with the word stored to out. Its one load is the only
// instruction that may fault; the host fault handler sees a fault at
// probeGuestWordFaultAddress and resumes the thread at
// probeGuestWordRecoveryAddress, which returns -1 with out unchanged. The
// probe saves nothing on entry, so the recovery point returns from the
// probe's own frame as it stands.
    .text
    .globl probeGuestWord
    .type probeGuestWord, @function
probeGuestWord:
    movl 4(%esp), %ecx
    .globl probeGuestWordFaultAddress
probeGuestWordFaultAddress:
    movl (%ecx), %eax
    movl 8(%esp), %edx
    movl %eax, (%edx)
    movl $1, %eax
    ret
    .globl probeGuestWordRecoveryAddress
probeGuestWordRecoveryAddress:
    movl $-1, %eax
    ret
    .size probeGuestWord, . - probeGuestWord
    .section .note.GNU-stack,"",@progbits

// The integer class encoders, request by request: each row is checked for its
// result and bytes, and every encoded row's bytes are disassembled by objdump,
// which must give the row's instruction text.
#include <gtest/gtest.h>

#include "tests/unit/x86enc/harness.h"
#include "x86enc/encoder.h"
#include "x86enc/encoder_tables.h"

using namespace x86test;

namespace {

// --- Two-operand arithmetic, logic and test -------------------------------------

const EncRow AluRows[] = {
    {X86_ADD, "", "eax, i32:0x12345678", "05 78 56 34 12", "add eax,0x12345678"},
    {X86_ADD, "", "eax, s8:5", "83 c0 05", "add eax,0x5"},
    {X86_ADD, "", "ecx, s8:5", "83 c1 05", "add ecx,0x5"},
    {X86_ADD, "o32 a32", "ecx, s8:5", "83 c1 05", "add ecx,0x5"},  // as the back end asks
    {X86_ADD, "", "ecx, i32:0x100", "81 c1 00 01 00 00", "add ecx,0x100"},
    {X86_ADD, "", "al, i8:5", "04 05", "add al,0x5"},
    {X86_ADD, "", "cl, i8:5", "80 c1 05", "add cl,0x5"},
    {X86_ADD, "", "ecx, edx", "01 d1", "add ecx,edx"},
    {X86_ADD, "", "cl, dl", "00 d1", "add cl,dl"},
    {X86_ADD, "", "edx, m32[eax]", "03 10", "add edx,DWORD PTR [eax]"},
    {X86_ADD, "", "dl, m8[eax]", "02 10", "add dl,BYTE PTR [eax]"},
    {X86_ADD, "", "m32[eax], edx", "01 10", "add DWORD PTR [eax],edx"},
    {X86_ADD, "lock", "m32[eax], edx", "f0 01 10", "lock add DWORD PTR [eax],edx"},
    {X86_ADD, "lock", "m8[eax], dl", "f0 00 10", "lock add BYTE PTR [eax],dl"},
    {X86_ADD, "", "m8[eax], i8:7", "80 00 07", "add BYTE PTR [eax],0x7"},
    {X86_ADD, "", "m32[eax], i32:0x1000", "81 00 00 10 00 00", "add DWORD PTR [eax],0x1000"},
    {X86_ADD, "", "m32[eax], i8:-1", "83 00 ff", "add DWORD PTR [eax],0xffffffff"},
    {X86_ADD, "lock", "m32[eax], i8:1", "f0 83 00 01", "lock add DWORD PTR [eax],0x1"},
    {X86_ADD, "o16", "ax, i16:0x1234", "66 05 34 12", "add ax,0x1234"},
    {X86_ADD, "o16", "cx, i16:0x1234", "66 81 c1 34 12", "add cx,0x1234"},
    {X86_ADD, "o16 lock", "m16 fs:[eax+ecx*4+d32=0x12345678], i16:0x1234",
     "66 f0 64 81 84 88 78 56 34 12 34 12", "lock add WORD PTR fs:[eax+ecx*4+0x12345678],0x1234"},
    {X86_ADD, "m16 o32", "eax, ecx", "66 01 c8", "add eax,ecx"},
    {X86_ADD, "m16", "ax, m16[bx+si]", "03 00", "add ax,WORD PTR [bx+si]"},
    {X86_ADD, "m64 o64", "rax, rcx", "48 01 c8", "add rax,rcx"},
    {X86_ADD, "m64", "eax, r9d", "44 01 c8", "add eax,r9d"},
    {X86_ADD, "m64 o64", "r12, s8:1", "49 83 c4 01", "add r12,0x1"},
    {X86_ADD, "m64 o64", "rax, s32:-1", "48 05 ff ff ff ff", "add rax,0xffffffffffffffff"},
    {X86_ADD, "m64", "sil, i8:1", "40 80 c6 01", "add sil,0x1"},
    {X86_ADD, "m64", "r9b, m8[r10+r11*2]", "47 02 0c 5a", "add r9b,BYTE PTR [r10+r11*2]"},
    {X86_OR, "", "ecx, edx", "09 d1", "or ecx,edx"},
    {X86_OR, "", "al, i8:5", "0c 05", "or al,0x5"},
    {X86_OR, "", "m32[eax], i8:5", "83 08 05", "or DWORD PTR [eax],0x5"},
    {X86_OR, "", "ecx, i32:0x100", "81 c9 00 01 00 00", "or ecx,0x100"},
    {X86_OR, "lock", "m32[eax], ecx", "f0 09 08", "lock or DWORD PTR [eax],ecx"},
    {X86_OR, "", "ecx, m32[eax]", "0b 08", "or ecx,DWORD PTR [eax]"},
    {X86_ADC, "", "ecx, edx", "11 d1", "adc ecx,edx"},
    {X86_ADC, "", "al, i8:5", "14 05", "adc al,0x5"},
    {X86_ADC, "", "m32[eax], i8:5", "83 10 05", "adc DWORD PTR [eax],0x5"},
    {X86_ADC, "", "ecx, i32:0x100", "81 d1 00 01 00 00", "adc ecx,0x100"},
    {X86_ADC, "lock", "m8[eax], cl", "f0 10 08", "lock adc BYTE PTR [eax],cl"},
    {X86_ADC, "", "cl, m8[eax]", "12 08", "adc cl,BYTE PTR [eax]"},
    {X86_SBB, "", "ecx, edx", "19 d1", "sbb ecx,edx"},
    {X86_SBB, "", "al, i8:5", "1c 05", "sbb al,0x5"},
    {X86_SBB, "", "m32[eax], i8:5", "83 18 05", "sbb DWORD PTR [eax],0x5"},
    {X86_SBB, "", "ecx, i32:0x100", "81 d9 00 01 00 00", "sbb ecx,0x100"},
    {X86_SBB, "", "eax, i32:0x100", "1d 00 01 00 00", "sbb eax,0x100"},
    {X86_AND, "", "ecx, edx", "21 d1", "and ecx,edx"},
    {X86_AND, "", "al, i8:5", "24 05", "and al,0x5"},
    {X86_AND, "", "m32[eax], i8:5", "83 20 05", "and DWORD PTR [eax],0x5"},
    {X86_AND, "", "ecx, i32:0x100", "81 e1 00 01 00 00", "and ecx,0x100"},
    {X86_AND, "", "dl, i8:0xf0", "80 e2 f0", "and dl,0xf0"},
    {X86_AND, "lock", "m8[eax], i8:0xf0", "f0 80 20 f0", "lock and BYTE PTR [eax],0xf0"},
    {X86_SUB, "", "ecx, edx", "29 d1", "sub ecx,edx"},
    {X86_SUB, "", "al, i8:5", "2c 05", "sub al,0x5"},
    {X86_SUB, "", "m32[eax], i8:5", "83 28 05", "sub DWORD PTR [eax],0x5"},
    {X86_SUB, "", "ecx, i32:0x100", "81 e9 00 01 00 00", "sub ecx,0x100"},
    {X86_SUB, "lock", "m32[eax], i32:0x100", "f0 81 28 00 01 00 00", "lock sub DWORD PTR [eax],0x100"},
    {X86_XOR, "", "ecx, edx", "31 d1", "xor ecx,edx"},
    {X86_XOR, "", "al, i8:5", "34 05", "xor al,0x5"},
    {X86_XOR, "", "m32[eax], i8:5", "83 30 05", "xor DWORD PTR [eax],0x5"},
    {X86_XOR, "", "ecx, i32:0x100", "81 f1 00 01 00 00", "xor ecx,0x100"},
    {X86_XOR, "", "m8[eax], i8:1", "80 30 01", "xor BYTE PTR [eax],0x1"},
    {X86_CMP, "", "ecx, edx", "39 d1", "cmp ecx,edx"},
    {X86_CMP, "", "al, i8:5", "3c 05", "cmp al,0x5"},
    {X86_CMP, "", "eax, i32:5", "3d 05 00 00 00", "cmp eax,0x5"},
    {X86_CMP, "", "m32[eax], i8:5", "83 38 05", "cmp DWORD PTR [eax],0x5"},
    {X86_CMP, "", "ecx, i32:0x100", "81 f9 00 01 00 00", "cmp ecx,0x100"},
    {X86_CMP, "", "m32[eax], ecx", "39 08", "cmp DWORD PTR [eax],ecx"},
    {X86_CMP, "", "ecx, m32[eax]", "3b 08", "cmp ecx,DWORD PTR [eax]"},
    {X86_CMP, "", "m8[eax], cl", "38 08", "cmp BYTE PTR [eax],cl"},
    {X86_CMP, "", "cl, m8[eax]", "3a 08", "cmp cl,BYTE PTR [eax]"},
    {X86_CMP, "", "m8[eax], i8:5", "80 38 05", "cmp BYTE PTR [eax],0x5"},
    {X86_TEST, "", "eax, i32:0x100", "a9 00 01 00 00", "test eax,0x100"},
    {X86_TEST, "", "al, i8:5", "a8 05", "test al,0x5"},
    {X86_TEST, "", "ecx, edx", "85 d1", "test ecx,edx"},
    {X86_TEST, "", "cl, dl", "84 d1", "test cl,dl"},
    {X86_TEST, "", "cl, i8:5", "f6 c1 05", "test cl,0x5"},
    {X86_TEST, "", "ecx, i32:0x100", "f7 c1 00 01 00 00", "test ecx,0x100"},
    {X86_TEST, "", "m32[eax], ecx", "85 08", "test DWORD PTR [eax],ecx"},
    {X86_TEST, "", "m8[eax], cl", "84 08", "test BYTE PTR [eax],cl"},
    {X86_TEST, "", "m8[eax], i8:5", "f6 00 05", "test BYTE PTR [eax],0x5"},
    {X86_TEST, "", "m32[eax], i32:5", "f7 00 05 00 00 00", "test DWORD PTR [eax],0x5"},
    {X86_TEST, "o16", "m16[eax], i16:5", "66 f7 00 05 00", "test WORD PTR [eax],0x5"},
    {X86_TEST, "m64 o64", "rax, s32:-1", "48 a9 ff ff ff ff", "test rax,0xffffffffffffffff"},
};

// --- One-operand arithmetic, multiply and divide ----------------------------------

const EncRow UnaryRows[] = {
    {X86_NEG, "", "ecx", "f7 d9", "neg ecx"},
    {X86_NEG, "", "cl", "f6 d9", "neg cl"},
    {X86_NEG, "lock", "m32[eax]", "f0 f7 18", "lock neg DWORD PTR [eax]"},
    {X86_NOT, "", "eax", "f7 d0", "not eax"},
    {X86_NOT, "lock", "m8[eax]", "f0 f6 10", "lock not BYTE PTR [eax]"},
    {X86_MUL, "", "ecx", "f7 e1", "mul ecx"},
    {X86_MUL, "", "m8[eax]", "f6 20", "mul BYTE PTR [eax]"},
    {X86_DIV, "", "m32[eax]", "f7 30", "div DWORD PTR [eax]"},
    {X86_DIV, "", "bl", "f6 f3", "div bl"},
    {X86_IDIV, "", "cl", "f6 f9", "idiv cl"},
    {X86_IDIV, "", "m32[ebx+d8=4]", "f7 7b 04", "idiv DWORD PTR [ebx+0x4]"},
    {X86_IMUL, "", "cl", "f6 e9", "imul cl"},
    {X86_IMUL, "", "ecx", "f7 e9", "imul ecx"},
    {X86_IMUL, "", "m32[eax]", "f7 28", "imul DWORD PTR [eax]"},
    {X86_IMUL, "", "eax, ecx", "0f af c1", "imul eax,ecx"},
    {X86_IMUL, "", "eax, ecx, s8:5", "6b c1 05", "imul eax,ecx,0x5"},
    {X86_IMUL, "", "eax, ecx, i32:0x100", "69 c1 00 01 00 00", "imul eax,ecx,0x100"},
    {X86_IMUL, "", "edx, m32[eax]", "0f af 10", "imul edx,DWORD PTR [eax]"},
    {X86_IMUL, "", "edx, m32[eax], i8:3", "6b 10 03", "imul edx,DWORD PTR [eax],0x3"},
    {X86_IMUL, "", "edx, m32[eax], i32:0x100", "69 10 00 01 00 00", "imul edx,DWORD PTR [eax],0x100"},
    {X86_IMUL, "o16", "dx, cx, i16:0x100", "66 69 d1 00 01", "imul dx,cx,0x100"},
    {X86_IMUL, "m64 o64", "r8, r9", "4d 0f af c1", "imul r8,r9"},
    {X86_INC, "", "eax", "40", "inc eax"},
    {X86_INC, "", "ecx", "41", "inc ecx"},
    {X86_DEC, "", "edi", "4f", "dec edi"},
    {X86_INC, "o16", "ax", "66 40", "inc ax"},
    {X86_INC, "m16", "ax", "40", "inc ax"},
    {X86_INC, "", "cl", "fe c1", "inc cl"},
    {X86_DEC, "", "cl", "fe c9", "dec cl"},
    {X86_INC, "m64", "eax", "ff c0", "inc eax"},
    {X86_INC, "m64 o64", "r8", "49 ff c0", "inc r8"},
    {X86_DEC, "m64", "r9d", "41 ff c9", "dec r9d"},
    {X86_INC, "lock", "m32[eax]", "f0 ff 00", "lock inc DWORD PTR [eax]"},
    {X86_DEC, "lock", "m8[eax]", "f0 fe 08", "lock dec BYTE PTR [eax]"},
    {X86_DEC, "", "m32[eax]", "ff 08", "dec DWORD PTR [eax]"},
};

// --- Bit test and bit scan -------------------------------------------------------------

const EncRow BitRows[] = {
    {X86_BT, "", "eax, ecx", "0f a3 c8", "bt eax,ecx"},
    {X86_BT, "", "ecx, i8:3", "0f ba e1 03", "bt ecx,0x3"},
    {X86_BT, "", "m32[eax], edx", "0f a3 10", "bt DWORD PTR [eax],edx"},
    {X86_BT, "", "m32[eax], i8:5", "0f ba 20 05", "bt DWORD PTR [eax],0x5"},
    {X86_BT, "o16", "ax, cx", "66 0f a3 c8", "bt ax,cx"},
    {X86_BT, "m64 o64", "r10, i8:63", "49 0f ba e2 3f", "bt r10,0x3f"},
    {X86_BSR, "", "eax, ecx", "0f bd c1", "bsr eax,ecx"},
    {X86_BSR, "o16", "ax, cx", "66 0f bd c1", "bsr ax,cx"},
    {X86_BSR, "", "edx, m32[eax]", "0f bd 10", "bsr edx,DWORD PTR [eax]"},
    {X86_LZCNT, "", "eax, ecx", "f3 0f bd c1", "lzcnt eax,ecx"},
    {X86_LZCNT, "", "edx, m32[eax]", "f3 0f bd 10", "lzcnt edx,DWORD PTR [eax]"},
    {X86_LZCNT, "o16", "ax, cx", "f3 66 0f bd c1", "lzcnt ax,cx"},
};

// --- String moves ------------------------------------------------------------------------

const EncRow StringRows[] = {
    {X86_MOVSD, "", "", "a5", "movs DWORD PTR es:[edi],DWORD PTR ds:[esi]"},
    {X86_MOVSD, "rep", "", "f3 a5", "rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]"},
    {X86_MOVSB, "", "", "a4", "movs BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
    {X86_MOVSB, "rep", "", "f3 a4", "rep movs BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
    {X86_MOVSB, "repne", "", "f2 a4", "repnz movs BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
    {X86_MOVSB, "o8", "", "a4", "movs BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
    {X86_MOVSW, "o16", "", "66 a5", "movs WORD PTR es:[edi],WORD PTR ds:[esi]"},
    {X86_MOVSW, "m16", "", "a5", "movs WORD PTR es:[di],WORD PTR ds:[si]"},
    {X86_MOVSD, "seg=fs", "", "64 a5", "movs DWORD PTR es:[edi],DWORD PTR fs:[esi]"},
    {X86_MOVSD, "seg=ds", "", "a5", "movs DWORD PTR es:[edi],DWORD PTR ds:[esi]"},
    {X86_MOVSD, "seg=es", "", "26 a5", "movs DWORD PTR es:[edi],DWORD PTR es:[esi]"},
    {X86_MOVSD, "seg=ss", "", "36 a5", "movs DWORD PTR es:[edi],DWORD PTR ss:[esi]"},
    {X86_MOVSD, "rep seg=fs", "", "f3 64 a5", "rep movs DWORD PTR es:[edi],DWORD PTR fs:[esi]"},
    {X86_MOVSD, "a16", "", "67 a5", "movs DWORD PTR es:[di],DWORD PTR ds:[si]"},
    {X86_MOVSQ, "m64 o64", "", "48 a5", "movs QWORD PTR es:[rdi],QWORD PTR ds:[rsi]"},
    {X86_MOVSQ, "m64 o64 rep", "", "f3 48 a5", "rep movs QWORD PTR es:[rdi],QWORD PTR ds:[rsi]"},
    {X86_MOVSB, "m64 seg=gs", "", "65 a4", "movs BYTE PTR es:[rdi],BYTE PTR gs:[rsi]"},
};

// --- Data movement -----------------------------------------------------------------------

const EncRow MoveRows[] = {
    {X86_MOV, "", "eax, i32:0x12345678", "b8 78 56 34 12", "mov eax,0x12345678"},
    {X86_MOV, "", "ecx, s32:-1", "b9 ff ff ff ff", "mov ecx,0xffffffff"},
    {X86_MOV, "m64 o64", "rax, s32:-1", "48 c7 c0 ff ff ff ff", "mov rax,0xffffffffffffffff"},
    {X86_MOV, "m64 o64", "rax, i64:-1", "48 b8 ff ff ff ff ff ff ff ff", "movabs rax,0xffffffffffffffff"},
    {X86_MOV, "m64 o64", "r9, i64:0x1122334455667788", "49 b9 88 77 66 55 44 33 22 11",
     "movabs r9,0x1122334455667788"},
    {X86_MOV, "", "al, i8:5", "b0 05", "mov al,0x5"},
    {X86_MOV, "", "bh, i8:5", "b7 05", "mov bh,0x5"},
    {X86_MOV, "m64", "r8b, i8:5", "41 b0 05", "mov r8b,0x5"},
    {X86_MOV, "", "m8[eax], i8:5", "c6 00 05", "mov BYTE PTR [eax],0x5"},
    {X86_MOV, "", "m32[eax], i32:5", "c7 00 05 00 00 00", "mov DWORD PTR [eax],0x5"},
    {X86_MOV, "o16", "m16[eax], i16:5", "66 c7 00 05 00", "mov WORD PTR [eax],0x5"},
    {X86_MOV, "", "ecx, edx", "89 d1", "mov ecx,edx"},
    {X86_MOV, "", "cl, dl", "88 d1", "mov cl,dl"},
    {X86_MOV, "", "eax, m32[d32=0x1000]", "a1 00 10 00 00", "mov eax,ds:0x1000"},
    {X86_MOV, "", "eax, m32 fs:[d32=0x1000]", "64 a1 00 10 00 00", "mov eax,fs:0x1000"},
    {X86_MOV, "", "m8[d32=0x1000], al", "a2 00 10 00 00", "mov ds:0x1000,al"},
    {X86_MOV, "", "al, m8[d32=0x1000]", "a0 00 10 00 00", "mov al,ds:0x1000"},
    {X86_MOV, "", "m32 es:[d32=0x1000], eax", "26 a3 00 10 00 00", "mov es:0x1000,eax"},
    {X86_MOV, "", "edx, m32[d32=0x1000]", "8b 15 00 10 00 00", "mov edx,DWORD PTR ds:0x1000"},
    {X86_MOV, "", "eax, m32[ebx]", "8b 03", "mov eax,DWORD PTR [ebx]"},
    {X86_MOV, "", "m32[eax], ecx", "89 08", "mov DWORD PTR [eax],ecx"},
    {X86_MOV, "", "cl, m8[eax]", "8a 08", "mov cl,BYTE PTR [eax]"},
    {X86_MOV, "", "m8[eax], cl", "88 08", "mov BYTE PTR [eax],cl"},
    {X86_MOV, "", "es, ax", "8e c0", "mov es,eax"},
    {X86_MOV, "", "ss, dx", "8e d2", "mov ss,edx"},
    {X86_MOV, "", "eax, es", "8c c0", "mov eax,es"},
    {X86_MOV, "", "eax, cs", "8c c8", "mov eax,cs"},
    {X86_MOV, "", "m16[eax], ds", "8c 18", "mov WORD PTR [eax],ds"},
    {X86_MOV, "", "ss, m16[eax]", "8e 10", "mov ss,WORD PTR [eax]"},
    {X86_MOV, "", "gs, m16[eax]", "8e 28", "mov gs,WORD PTR [eax]"},
    {X86_MOV, "o16", "ax, i16:0x1234", "66 b8 34 12", "mov ax,0x1234"},
    {X86_MOV, "m16", "ax, m16[d16=0x1234]", "a1 34 12", "mov ax,ds:0x1234"},
    {X86_MOV, "m16", "dx, m16[bp+di+d8=-4]", "8b 53 fc", "mov dx,WORD PTR [bp+di-0x4]"},
    {X86_MOV, "m64", "al, spl", "40 88 e0", "mov al,spl"},
    {X86_MOV, "m64 a32", "eax, m32[ecx]", "67 8b 01", "mov eax,DWORD PTR [ecx]"},
    {X86_MOV, "m64", "eax, m32 es:[rcx]", "8b 01", "mov eax,DWORD PTR [rcx]"},
    {X86_MOV, "m64", "eax, m32 fs:[rcx]", "64 8b 01", "mov eax,DWORD PTR fs:[rcx]"},
    {X86_MOV, "m64 o64", "rax, m64[d64=0x1122334455667788]", "48 a1 88 77 66 55 44 33 22 11",
     "movabs rax,ds:0x1122334455667788"},
    {X86_MOV, "m64 o64", "rdx, m64[d32=0x1000]", "48 8b 14 25 00 10 00 00",
     "mov rdx,QWORD PTR ds:0x1000"},
    {X86_MOV, "m64 o64", "rcx, m64[rip+d32=0x10]", "48 8b 0d 10 00 00 00", "mov rcx,QWORD PTR [rip+0x10]"},
    {X86_MOV, "m64", "ecx, m32[rip]", "8b 0d 00 00 00 00", "mov ecx,DWORD PTR [rip+0x0]"},
    {X86_MOV, "m64", "ecx, m32[rip+d8=-1]", "8b 0d ff ff ff ff", "mov ecx,DWORD PTR [rip+0xffffffffffffffff]"},
    {X86_MOVZX, "", "eax, cl", "0f b6 c1", "movzx eax,cl"},
    {X86_MOVZX, "", "eax, cx", "0f b7 c1", "movzx eax,cx"},
    {X86_MOVZX, "o16", "ax, cl", "66 0f b6 c1", "movzx ax,cl"},
    {X86_MOVZX, "", "edx, m8[eax]", "0f b6 10", "movzx edx,BYTE PTR [eax]"},
    {X86_MOVZX, "", "edx, m16[eax]", "0f b7 10", "movzx edx,WORD PTR [eax]"},
    {X86_MOVSX, "", "ecx, m16[eax]", "0f bf 08", "movsx ecx,WORD PTR [eax]"},
    {X86_MOVSX, "", "eax, m8[eax]", "0f be 00", "movsx eax,BYTE PTR [eax]"},
    {X86_MOVSX, "", "eax, bh", "0f be c7", "movsx eax,bh"},
    {X86_MOVSX, "", "eax, dx", "0f bf c2", "movsx eax,dx"},
    {X86_LEA, "", "eax, addr[ebx+ecx*2+d8=4]", "8d 44 4b 04", "lea eax,[ebx+ecx*2+0x4]"},
    {X86_LEA, "", "ecx, addr[esp+d8=8]", "8d 4c 24 08", "lea ecx,[esp+0x8]"},
    {X86_LEA, "o16", "ax, addr[eax]", "66 8d 00", "lea ax,[eax]"},
    {X86_LEA, "m64 o64", "rax, addr[rip+d32=0x20]", "48 8d 05 20 00 00 00", "lea rax,[rip+0x20]"},
    {X86_XCHG, "", "ecx, eax", "91", "xchg ecx,eax"},
    {X86_XCHG, "", "eax, ecx", "87 c8", "xchg eax,ecx"},
    {X86_XCHG, "", "eax, eax", "90", "nop"},
    {X86_XCHG, "o16", "dx, ax", "66 92", "xchg dx,ax"},
    {X86_XCHG, "m64", "eax, eax", "87 c0", "xchg eax,eax"},
    {X86_XCHG, "m64", "r8d, eax", "41 90", "xchg r8d,eax"},
    {X86_XCHG, "m64 o64", "r8, rax", "49 90", "xchg r8,rax"},
    {X86_XCHG, "", "cl, dl", "86 d1", "xchg cl,dl"},
    {X86_XCHG, "lock", "m32[eax], ecx", "f0 87 08", "lock xchg DWORD PTR [eax],ecx"},
    {X86_XCHG, "", "m8[eax], cl", "86 08", "xchg BYTE PTR [eax],cl"},
    {X86_XADD, "lock", "m32[eax], ecx", "f0 0f c1 08", "lock xadd DWORD PTR [eax],ecx"},
    {X86_XADD, "", "ecx, edx", "0f c1 d1", "xadd ecx,edx"},
    {X86_XADD, "", "cl, dl", "0f c0 d1", "xadd cl,dl"},
    {X86_XADD, "lock", "m8[eax], cl", "f0 0f c0 08", "lock xadd BYTE PTR [eax],cl"},
    {X86_CMPXCHG, "", "ecx, edx", "0f b1 d1", "cmpxchg ecx,edx"},
    {X86_CMPXCHG, "o16 lock", "m16[ecx], dx", "66 f0 0f b1 11", "lock cmpxchg WORD PTR [ecx],dx"},
    {X86_CMPXCHG, "", "m8[eax], cl", "0f b0 08", "cmpxchg BYTE PTR [eax],cl"},
    {X86_CMPXCHG, "lock", "m32[eax], ecx", "f0 0f b1 08", "lock cmpxchg DWORD PTR [eax],ecx"},
    {X86_BSWAP, "", "ecx", "0f c9", "bswap ecx"},
    {X86_BSWAP, "", "edi", "0f cf", "bswap edi"},
    {X86_BSWAP, "m64 o64", "r9", "49 0f c9", "bswap r9"},
    {X86_MOV_CR, "", "cr0, eax", "0f 22 00", "mov cr0,eax"},
    {X86_MOV_CR, "", "eax, cr3", "0f 20 18", "mov eax,cr3"},
    {X86_MOV_CR, "", "cr4, edx", "0f 22 22", "mov cr4,edx"},
    {X86_MOV_CR, "m64", "rax, cr8", "44 0f 20 00", "mov rax,cr8"},
    {X86_MOV_CR, "m64", "cr4, rax", "0f 22 20", "mov cr4,rax"},
    {X86_MOV_CR, "m16", "eax, cr0", "0f 20 00", "mov eax,cr0"},
    {X86_MOV_CR, "m16", "cr2, ecx", "0f 22 11", "mov cr2,ecx"},
    {X86_MOV_DR, "m64 o64", "rax, dr7", "0f 21 38", "mov rax,dr7"},
    {X86_MOV_DR, "", "eax, dr7", "0f 21 38", "mov eax,dr7"},
    {X86_MOV_DR, "", "dr0, ecx", "0f 23 01", "mov dr0,ecx"},
};

// --- Shifts and rotates ---------------------------------------------------------------------

const EncRow ShiftRows[] = {
    {X86_SHL, "", "eax, cl", "d3 e0", "shl eax,cl"},
    {X86_SHL, "", "al, cl", "d2 e0", "shl al,cl"},
    {X86_SHL, "", "eax, i8:1", "c1 e0 01", "shl eax,0x1"},
    {X86_SHL, "", "bl, i8:2", "c0 e3 02", "shl bl,0x2"},
    {X86_SHR, "", "ecx, i8:5", "c1 e9 05", "shr ecx,0x5"},
    {X86_SAR, "", "edx, i8:31", "c1 fa 1f", "sar edx,0x1f"},
    {X86_ROL, "", "edx, i8:8", "c1 c2 08", "rol edx,0x8"},
    {X86_RCR, "", "eax, i8:1", "c1 d8 01", "rcr eax,0x1"},
    {X86_ROR, "", "esi, i8:16", "c1 ce 10", "ror esi,0x10"},
    {X86_RCL, "", "bl, i8:2", "c0 d3 02", "rcl bl,0x2"},
    {X86_RCL, "", "ecx, cl", "d3 d1", "rcl ecx,cl"},
    {X86_SAR, "", "m8[eax], cl", "d2 38", "sar BYTE PTR [eax],cl"},
    {X86_ROR, "", "m32[eax], i8:3", "c1 08 03", "ror DWORD PTR [eax],0x3"},
    {X86_ROL, "", "m8[eax], i8:4", "c0 00 04", "rol BYTE PTR [eax],0x4"},
    {X86_SHR, "", "m32[eax], cl", "d3 28", "shr DWORD PTR [eax],cl"},
    {X86_SHL, "", "m32[eax], i8:7", "c1 20 07", "shl DWORD PTR [eax],0x7"},
    {X86_SHL, "", "m8[eax], cl", "d2 20", "shl BYTE PTR [eax],cl"},
    {X86_SHR, "", "dh, cl", "d2 ee", "shr dh,cl"},
    {X86_SHL, "o16", "ax, i8:3", "66 c1 e0 03", "shl ax,0x3"},
    {X86_SHL, "m64 o64", "rax, i8:3", "48 c1 e0 03", "shl rax,0x3"},
    {X86_SAR, "m64 o64", "r11, cl", "49 d3 fb", "sar r11,cl"},
    {X86_SHL, "", "eax, i8:0", "c1 e0 00", "shl eax,0x0"},
    {X86_SHL, "", "eax, i8:40", "c1 e0 28", "shl eax,0x28"},
};

// --- Stack -----------------------------------------------------------------------------------

const EncRow StackRows[] = {
    {X86_PUSH, "", "ebp", "55", "push ebp"},
    {X86_POP, "", "edi", "5f", "pop edi"},
    {X86_PUSH, "m64 o64", "r12", "41 54", "push r12"},
    {X86_POP, "m64 o64", "r15", "41 5f", "pop r15"},
    {X86_PUSH, "", "s8:-1", "6a ff", "push 0xffffffff"},
    {X86_PUSH, "", "i32:0x1000", "68 00 10 00 00", "push 0x1000"},
    {X86_PUSH, "o16", "i16:0x1234", "66 68 34 12", "pushw 0x1234"},
    {X86_PUSH, "m16", "i16:0x1234", "68 34 12", "push 0x1234"},
    {X86_PUSH, "m64 o64", "s32:-2", "68 fe ff ff ff", "push 0xfffffffffffffffe"},
    {X86_PUSH, "", "m32[eax]", "ff 30", "push DWORD PTR [eax]"},
    {X86_POP, "", "m32[eax]", "8f 00", "pop DWORD PTR [eax]"},
    {X86_PUSH, "m64 o64", "m64[rax]", "ff 30", "push QWORD PTR [rax]"},
    {X86_PUSH, "", "es", "06", "push es"},
    {X86_PUSH, "", "cs", "0e", "push cs"},
    {X86_PUSH, "", "ss", "16", "push ss"},
    {X86_PUSH, "", "ds", "1e", "push ds"},
    {X86_PUSH, "", "fs", "0f a0", "push fs"},
    {X86_PUSH, "", "gs", "0f a8", "push gs"},
    {X86_POP, "", "es", "07", "pop es"},
    {X86_POP, "", "ss", "17", "pop ss"},
    {X86_POP, "", "ds", "1f", "pop ds"},
    {X86_POP, "", "fs", "0f a1", "pop fs"},
    {X86_POP, "", "gs", "0f a9", "pop gs"},
    {X86_PUSH, "m64 o64", "fs", "0f a0", "push fs"},
    {X86_PUSH, "o16", "ax", "66 50", "push ax"},
    {X86_PUSH, "m16", "ax", "50", "push ax"},
    {X86_PUSH, "m64 o16", "ax", "66 50", "push ax"},
    {X86_PUSHFQ, "m64 o64", "", "9c", "pushf"},
    {X86_POPFQ, "m64 o64", "", "9d", "popf"},
};

// --- Jumps, calls, returns and loops -----------------------------------------------------------

const EncRow BranchRows[] = {
    {X86_JMP, "", "rel8:-2", "eb fe", "jmp {T}"},
    {X86_JMP, "", "rel32:0", "e9 00 00 00 00", "jmp {T}"},
    {X86_JMP, "", "rel32:-0x100", "e9 00 ff ff ff", "jmp {T}"},
    {X86_JMP, "o16", "rel16:0x10", "66 e9 10 00", "jmpw {T}"},
    {X86_JMP, "m16", "rel16:0x10", "e9 10 00", "jmp {T}"},
    {X86_JMP, "", "eax", "ff e0", "jmp eax"},
    {X86_JMP, "", "m32[eax]", "ff 20", "jmp DWORD PTR [eax]"},
    {X86_JMP, "m64", "rel32:0", "e9 00 00 00 00", "jmp {T}"},
    {X86_JMP, "m64 o64", "rel8:-2", "eb fe", "jmp {T}"},
    {X86_JMP, "m64", "rel8:-2", "eb fe", "jmp {T}"},
    {X86_JMP, "m64 o64", "r11", "41 ff e3", "jmp r11"},
    {X86_CALL_NEAR, "", "rel32:0x10", "e8 10 00 00 00", "call {T}"},
    {X86_CALL_NEAR, "", "eax", "ff d0", "call eax"},
    {X86_CALL_NEAR, "", "m32[eax]", "ff 10", "call DWORD PTR [eax]"},
    {X86_CALL_NEAR, "m16", "rel16:0x10", "e8 10 00", "call {T}"},
    {X86_CALL_NEAR, "m64", "rel32:0x10", "e8 10 00 00 00", "call {T}"},
    {X86_CALL_NEAR, "m64 o16", "rel32:0x10", "e8 10 00 00 00", "call {T}"},
    {X86_CALL_NEAR, "m64 o64", "r11", "41 ff d3", "call r11"},
    {X86_CALL_NEAR, "m64 o64", "m64[rax+d8=8]", "ff 50 08", "call QWORD PTR [rax+0x8]"},
    {X86_RET_NEAR, "", "", "c3", "ret"},
    {X86_RET_NEAR, "", "i16:8", "c2 08 00", "ret 0x8"},
    {X86_RET_NEAR, "m64 o64", "", "c3", "ret"},
    {X86_RET_FAR, "", "", "cb", "retf"},
    {X86_RET_FAR, "", "i16:4", "ca 04 00", "retf 0x4"},
    {X86_LOOP, "", "rel8:-2", "e2 fe", "loop {T}"},
    {X86_LOOPE, "", "rel8:-2", "e1 fe", "loope {T}"},
    {X86_LOOPNE, "", "rel8:-2", "e0 fe", "loopne {T}"},
    {X86_LOOP, "m64 o64", "rel8:4", "e2 04", "loop {T}"},
    {X86_JRCXZ, "", "rel8:5", "e3 05", "jecxz {T}"},
    {X86_JRCXZ, "a16", "rel8:5", "67 e3 05", "jcxz {T}"},
    {X86_JRCXZ, "m64", "rel8:5", "e3 05", "jrcxz {T}"},
    {X86_JMP_FAR, "", "far32:0x1000, i16:8", "ea 00 10 00 00 08 00", "jmp 0x8:0x1000"},
    {X86_CALL_FAR, "", "far32:0x1000, i16:8", "9a 00 10 00 00 08 00", "call 0x8:0x1000"},
    {X86_JMP_FAR, "o16", "far16:0x1000, i16:8", "66 ea 00 10 08 00", "jmp 0x8:0x1000"},
    {X86_JMP_FAR, "m16", "far16:0x1000, i16:8", "ea 00 10 08 00", "jmp 0x8:0x1000"},
    {X86_JMP_FAR, "", "m48[eax]", "ff 28", "jmp FWORD PTR [eax]"},
    {X86_CALL_FAR, "", "m48[eax]", "ff 18", "call FWORD PTR [eax]"},
    {X86_CALL_FAR, "o16", "m32[eax]", "66 ff 18", "call DWORD PTR [eax]"},
};

// --- Conditional moves, sets and jumps: one row per condition --------------------------------------

struct ConditionRow {
  // Class numbers for CMOVcc, SETcc and Jcc on the same condition. They sit in one row because the
  // three opcode families share the condition number, so one cc value yields the opcodes of all
  // three.
  u16 cmov, set, jcc;
  // The condition number, 0 to 15, that conditionRows adds to an opcode base. For cc 4 that gives
  // 0x40 + 4 = 44 for CMOV, 94 for SET, 74 for the short jump and 84 for the near jump.
  u8 cc;
  const char* suffix;  // objdump's condition suffix
};
// Sixteen rows in order of condition number. The suffix is objdump's spelling, which often differs
// from the class name: NB prints as ae, NBE as a, Z as e, NL as ge and NLE as g. A suffix copied
// from the class name would therefore make the text comparison fail even when the bytes are right.
const ConditionRow Conditions[] = {
    {X86_CMOVO, X86_SETO, X86_JO, 0, "o"},       {X86_CMOVNO, X86_SETNO, X86_JNO, 1, "no"},
    {X86_CMOVB, X86_SETB, X86_JB, 2, "b"},       {X86_CMOVNB, X86_SETNB, X86_JNB, 3, "ae"},
    {X86_CMOVZ, X86_SETZ, X86_JZ, 4, "e"},       {X86_CMOVNZ, X86_SETNZ, X86_JNZ, 5, "ne"},
    {X86_CMOVBE, X86_SETBE, X86_JBE, 6, "be"},   {X86_CMOVNBE, X86_SETNBE, X86_JNBE, 7, "a"},
    {X86_CMOVS, X86_SETS, X86_JS, 8, "s"},       {X86_CMOVNS, X86_SETNS, X86_JNS, 9, "ns"},
    {X86_CMOVP, X86_SETP, X86_JP, 10, "p"},      {X86_CMOVNP, X86_SETNP, X86_JNP, 11, "np"},
    {X86_CMOVL, X86_SETL, X86_JL, 12, "l"},      {X86_CMOVNL, X86_SETNL, X86_JNL, 13, "ge"},
    {X86_CMOVLE, X86_SETLE, X86_JLE, 14, "le"},  {X86_CMOVNLE, X86_SETNLE, X86_JNLE, 15, "g"},
};

// Builds eight rows per condition, 128 in all: CMOV from a register and from memory, SET to a
// register and to memory, then the short and the near jump, each in the default mode and in 64-bit
// mode. Bytes and text are derived from cc and suffix, so a new form is added once here rather
// than sixteen times in a table.
std::vector<OwnedRow> conditionRows() {
  std::vector<OwnedRow> rows;
  // Both buffers are overwritten for the next row and vanish when the function returns, so the
  // rows must hold their own copies of the strings. The longest text, a memory CMOV with a
  // two-letter suffix, stays far below 64 characters.
  char bytes[64], text[64];
  for (const ConditionRow& c : Conditions) {
    // ModRM c1 is mod 3, reg 0, rm 1. CMOV keeps its destination in the reg field, so this reads
    // eax, ecx; the swapped order would be c8. For cc 4 the line is 0f 44 c1.
    snprintf(bytes, sizeof(bytes), "0f %02x c1", 0x40 + c.cc);
    snprintf(text, sizeof(text), "cmov%s eax,ecx", c.suffix);
    rows.push_back({c.cmov, "", "eax, ecx", bytes, text, "condition table"});
    // ModRM 10 is mod 0, reg 2, rm 0: edx receives the value at [eax]. The destination differs
    // from the base register, so exchanged fields cannot go unnoticed.
    snprintf(bytes, sizeof(bytes), "0f %02x 10", 0x40 + c.cc);
    snprintf(text, sizeof(text), "cmov%s edx,DWORD PTR [eax]", c.suffix);
    rows.push_back({c.cmov, "", "edx, m32[eax]", bytes, text, "condition table"});
    // SETcc has a single operand in the rm field, with reg left at 0, so al gives ModRM c0. For cc
    // 4 the bytes are 0f 94 c0.
    snprintf(bytes, sizeof(bytes), "0f %02x c0", 0x90 + c.cc);
    snprintf(text, sizeof(text), "set%s al", c.suffix);
    rows.push_back({c.set, "", "al", bytes, text, "condition table"});
    // The same opcode with mod 0 and rm 0, which is the byte at [eax]. The text must say BYTE PTR,
    // as SETcc stores one byte whatever the mode.
    snprintf(bytes, sizeof(bytes), "0f %02x 00", 0x90 + c.cc);
    snprintf(text, sizeof(text), "set%s BYTE PTR [eax]", c.suffix);
    rows.push_back({c.set, "", "m8[eax]", bytes, text, "condition table"});
    // The short form is one opcode byte and a signed 8-bit displacement. Here fe is -2, the length
    // of the instruction itself, so the jump lands on its own first byte.
    snprintf(bytes, sizeof(bytes), "%02x fe", 0x70 + c.cc);
    // objdump prints a jump's target address, not its displacement, so the text has {T} in the
    // place of that address. The same text serves all four jump rows of the condition.
    snprintf(text, sizeof(text), "j%s {T}", c.suffix);
    rows.push_back({c.jcc, "", "rel8:-2", bytes, text, "condition table"});
    // The short jump has the same bytes and text in 64-bit mode, so both buffers are used again
    // unchanged.
    rows.push_back({c.jcc, "m64", "rel8:-2", bytes, text, "condition table"});
    // The near form has the 0f escape, opcode 80 + cc and a 32-bit displacement, low byte first:
    // 0x100 becomes 00 01 00 00. Only bytes is rewritten, because the mnemonic in text does not
    // depend on the jump's length.
    snprintf(bytes, sizeof(bytes), "0f %02x 00 01 00 00", 0x80 + c.cc);
    rows.push_back({c.jcc, "", "rel32:0x100", bytes, text, "condition table"});
    rows.push_back({c.jcc, "m64", "rel32:0x100", bytes, text, "condition table"});
  }
  return rows;
}

// Cases that the generated condition rows do not reach: other operand sizes, registers that need
// REX, and branch hints. Setting sil takes a bare 40 prefix, because rm 6 without REX means dh. A
// 16-bit operand size shortens the displacement of JZ in 32-bit mode, yet in 64-bit mode the
// request still takes rel32 and gets no 66 prefix. Hints 3 and 4 come out as the prefixes 2e and
// 3e.
const EncRow ConditionEdgeRows[] = {
    {X86_CMOVZ, "o16", "ax, cx", "66 0f 44 c1", "cmove ax,cx"},
    {X86_CMOVZ, "o16", "ax, m16[eax]", "66 0f 44 00", "cmove ax,WORD PTR [eax]"},
    {X86_CMOVNZ, "m64 o64", "r8, m64[r9]", "4d 0f 45 01", "cmovne r8,QWORD PTR [r9]"},
    {X86_SETZ, "", "ah", "0f 94 c4", "sete ah"},
    {X86_SETZ, "m64", "sil", "40 0f 94 c6", "sete sil"},
    {X86_SETB, "m64", "r10b", "41 0f 92 c2", "setb r10b"},
    {X86_JZ, "o16", "rel16:0", "66 0f 84 00 00", "je {T}"},
    {X86_JZ, "m16", "rel16:0", "0f 84 00 00", "je {T}"},
    {X86_JZ, "m16 o32", "rel32:0", "66 0f 84 00 00 00 00", "je {T}"},
    {X86_JZ, "m64 o16", "rel32:0", "0f 84 00 00 00 00", "je {T}"},
    {X86_JNZ, "", "rel8:16", "75 10", "jne {T}"},
    {X86_JZ, "hint=3", "rel8:4", "2e 74 04", "cs je {T}"},
    {X86_JNZ, "hint=4", "rel32:0", "3e 0f 85 00 00 00 00", "ds jne {T}"},
};

// --- Flags, interrupts, ports, fences, MXCSR, system calls, prefetches -----------------------------

const EncRow SystemRows[] = {
    {X86_CMC, "", "", "f5", "cmc"},
    {X86_LAHF, "", "", "9f", "lahf"},
    {X86_SAHF, "", "", "9e", "sahf"},
    {X86_CMC, "m64", "", "f5", "cmc"},
    {X86_LAHF, "m16", "", "9f", "lahf"},
    {X86_SAHF, "m64", "", "9e", "sahf"},
    {X86_INT1, "", "", "f1", "int1"},
    {X86_INT3, "", "", "cc", "int3"},
    {X86_INTO, "", "", "ce", "into"},
    {X86_INTO, "m16", "", "ce", "into"},
    {X86_INT, "", "i8:0x80", "cd 80", "int 0x80"},
    {X86_INT, "", "i8:3", "cd 03", "int 0x3"},
    {X86_SYSCALL_AMD, "", "", "0f 05", "syscall"},
    {X86_SYSCALL_AMD, "m16", "", "0f 05", "syscall"},
    {X86_SYSCALL_AMD, "real", "", "0f 05", "syscall"},
    {X86_SYSCALL_AMD, "m64", "", "0f 05", "syscall"},
    {X86_SYSRET_AMD, "", "", "0f 07", "sysret"},
    {X86_SYSRET_AMD, "m16", "", "0f 07", "sysret"},
    {X86_SYSRET_AMD, "m64", "", "0f 07", "sysretd"},
    {X86_EMMS, "", "", "0f 77", "emms"},
    {X86_FEMMS, "", "", "0f 0e", "femms"},
    {X86_MFENCE, "", "", "0f ae f0", "mfence"},
    {X86_MFENCE, "m64", "", "0f ae f0", "mfence"},
    {X86_IN, "", "al, dx", "ec", "in al,dx"},
    {X86_IN, "", "eax, dx", "ed", "in eax,dx"},
    {X86_IN, "o16", "ax, dx", "66 ed", "in ax,dx"},
    {X86_IN, "", "al, i8:0x60", "e4 60", "in al,0x60"},
    {X86_IN, "", "eax, i8:0x60", "e5 60", "in eax,0x60"},
    {X86_OUT, "", "dx, al", "ee", "out dx,al"},
    {X86_OUT, "", "dx, eax", "ef", "out dx,eax"},
    {X86_OUT, "", "i8:0x43, al", "e6 43", "out 0x43,al"},
    {X86_OUT, "", "i8:0x43, eax", "e7 43", "out 0x43,eax"},
    {X86_OUT, "m16", "dx, ax", "ef", "out dx,ax"},
    {X86_LDMXCSR, "", "m32[eax]", "0f ae 10", "ldmxcsr DWORD PTR [eax]"},
    {X86_STMXCSR, "", "m32[eax]", "0f ae 18", "stmxcsr DWORD PTR [eax]"},
    {X86_STMXCSR, "", "m32[ebp+d8=-8]", "0f ae 5d f8", "stmxcsr DWORD PTR [ebp-0x8]"},
    {X86_PREFETCH_EXCLUSIVE, "", "m512[eax]", "0f 0d 00", "prefetch BYTE PTR [eax]"},
    {X86_PREFETCH_MODIFIED, "", "m512[eax]", "0f 0d 08", "prefetchw BYTE PTR [eax]"},
    {X86_PREFETCH_RESERVED, "", "m512[eax]", "0f 0d 10", "prefetchwt1 BYTE PTR [eax]"},
};

// --- No-operations ------------------------------------------------------------------------------

const EncRow NopRows[] = {
    {X86_NOP, "", "", "90", "nop"},
    {X86_NOP2, "", "", "66 90", "xchg ax,ax"},
    {X86_NOP3, "", "", "0f 1f 00", "nop DWORD PTR [eax]"},
    {X86_NOP4, "", "", "0f 1f 40 00", "nop DWORD PTR [eax+0x0]"},
    {X86_NOP5, "", "", "0f 1f 44 00 00", "nop DWORD PTR [eax+eax*1+0x0]"},
    {X86_NOP6, "", "", "66 0f 1f 44 00 00", "nop WORD PTR [eax+eax*1+0x0]"},
    {X86_NOP7, "", "", "0f 1f 80 00 00 00 00", "nop DWORD PTR [eax+0x0]"},
    {X86_NOP8, "", "", "0f 1f 84 00 00 00 00 00", "nop DWORD PTR [eax+eax*1+0x0]"},
    {X86_NOP9, "", "", "66 0f 1f 84 00 00 00 00 00", "nop WORD PTR [eax+eax*1+0x0]"},
    {X86_NOP, "", "ecx, edx", "0f 18 c1", "nop ecx"},
    {X86_NOP, "", "m32[eax], edx", "0f 18 20", "nop DWORD PTR [eax]"},
    {X86_NOP, "m64", "", "90", "nop"},
    {X86_NOP9, "cap=10", "", "66 0f 1f 84 00 00 00 00 00", ""},
    {X86_NOP, "cap=2", "", "90", ""},
};

// --- Requests that must be refused ------------------------------------------------------------------

const EncRow RefusedRows[] = {
    // Widths: an immediate, register or memory operand of the wrong width.
    {X86_ADD, "", "eax, i16:5", "!2", ""},
    {X86_ADD, "", "al, i32:5", "!2", ""},
    {X86_ADD, "o16", "ax, i32:5", "!2", ""},
    {X86_ADD, "", "cl, edx", "!2", ""},
    {X86_ADD, "", "m16[eax], i8:5", "!2", ""},
    {X86_ADD, "", "m8[eax], i32:5", "!2", ""},
    {X86_ADD, "o16", "eax, ecx", "!2", ""},
    {X86_MOV, "", "eax, i8:5", "!2", ""},
    {X86_MOV, "", "m32[eax], i8:5", "!2", ""},
    {X86_TEST, "", "ecx, i8:5", "!2", ""},
    {X86_TEST, "", "m32[eax], i8:5", "!2", ""},
    {X86_IMUL, "", "al, cl", "!2", ""},
    {X86_IMUL, "o16", "ax, cx, i32:5", "!2", ""},
    {X86_BT, "", "ecx, i32:3", "!2", ""},
    {X86_BT, "", "al, cl", "!2", ""},
    {X86_SHL, "", "eax, i16:3", "!2", ""},
    {X86_CMOVZ, "", "al, cl", "!2", ""},
    {X86_CMOVZ, "o16", "eax, ecx", "!2", ""},
    {X86_CMOVZ, "", "eax, m16[eax]", "!2", ""},
    {X86_SETZ, "", "m16[eax]", "!2", ""},
    {X86_SETZ, "", "m32[eax]", "!2", ""},
    {X86_PUSH, "", "al", "!2", ""},
    {X86_PUSH, "", "m16[eax]", "!2", ""},
    {X86_MOVSW, "", "", "!2", ""},
    {X86_MOVSD, "o16", "", "!2", ""},
    {X86_IN, "o16", "eax, dx", "!2", ""},
    {X86_INT, "", "i16:3", "!2", ""},
    {X86_RET_NEAR, "", "i8:8", "!2", ""},
    {X86_LDMXCSR, "", "m64[eax]", "!2", ""},
    {X86_PREFETCH_EXCLUSIVE, "", "m8[eax]", "!2", ""},
    {X86_NOP, "", "m16[eax], edx", "!2", ""},
    {X86_NOP, "", "ecx, dx", "!2", ""},
    {X86_JZ, "", "rel16:0", "!2", ""},
    {X86_JZ, "o16", "rel32:0", "!2", ""},
    {X86_JMP, "", "rel16:0x10", "!2", ""},
    {X86_CALL_NEAR, "", "rel8:4", "!2", ""},
    {X86_LOOP, "", "rel32:4", "!2", ""},
    {X86_JZ, "", "rel64:0", "!2", ""},
    {X86_JMP_FAR, "o64", "far32:0x1000, i16:8", "!2", ""},
    {X86_JMP_FAR, "", "m32[eax]", "!2", ""},
    // Order and count.
    {X86_ADD, "", "ecx", "!2", ""},
    {X86_ADD, "", "ecx, edx, eax", "!2", ""},
    {X86_ADD, "", "i8:5, ecx", "!2", ""},
    {X86_TEST, "", "ecx, m32[eax]", "!2", ""},
    {X86_XCHG, "", "ecx, m32[eax]", "!2", ""},
    {X86_SHL, "", "cl, eax", "!2", ""},
    {X86_SHL, "", "eax, ecx", "!2", ""},
    {X86_SHL, "", "eax, dl", "!2", ""},
    {X86_IMUL, "", "eax, i8:5", "!2", ""},
    {X86_NEG, "", "ecx, edx", "!2", ""},
    {X86_CMOVZ, "", "m32[eax], eax", "!2", ""},
    {X86_SETZ, "", "al, cl", "!2", ""},
    {X86_SETZ, "", "i8:1", "!2", ""},
    {X86_OUT, "", "al, i8:0x43", "!2", ""},
    {X86_IN, "", "cl, dx", "!2", ""},
    {X86_CMC, "", "eax", "!2", ""},
    {X86_NOP, "", "ecx", "!2", ""},
    {X86_NOP3, "", "eax", "!2", ""},
    {X86_MOVSD, "", "m32[esi]", "!2", ""},
    {X86_PUSH, "", "eax, ecx", "!2", ""},
    {X86_JZ, "", "eax", "!2", ""},
    {X86_JZ, "nomark", "rel8:-2", "!2", ""},
    {X86_JMP_FAR, "", "rel32:0x1000, i16:8", "!2", ""},
    {X86_MOV_CR, "", "cr1, eax", "!2", ""},
    {X86_MOV_CR, "", "cr0, ax", "!2", ""},
    // LOCK where no form takes it; REP on a class that is no string move.
    {X86_ADD, "lock", "ecx, edx", "!2", ""},
    {X86_ADD, "lock", "edx, m32[eax]", "!2", ""},
    {X86_CMP, "lock", "m32[eax], ecx", "!2", ""},
    {X86_TEST, "lock", "m32[eax], ecx", "!2", ""},
    {X86_MUL, "lock", "m32[eax]", "!2", ""},
    {X86_NEG, "lock", "ecx", "!2", ""},
    {X86_BT, "lock", "m32[eax], edx", "!2", ""},
    {X86_CMPXCHG, "lock", "ecx, edx", "!2", ""},
    {X86_MOV, "lock", "m32[eax], ecx", "!2", ""},
    {X86_SHL, "lock", "m32[eax], cl", "!2", ""},
    {X86_ADD, "rep", "ecx, edx", "!2", ""},
    {X86_MOV, "repne", "ecx, edx", "!2", ""},
    {X86_NOP, "rep", "", "!2", ""},
    // Mode: REX outside 64-bit mode, 64-bit sizes, forms of the other modes.
    {X86_MOV, "", "eax, r8d", "!2", ""},
    {X86_MOV, "", "al, spl", "!2", ""},
    {X86_SETZ, "", "sil", "!2", ""},
    {X86_ADD, "o64", "eax, ecx", "!2", ""},
    {X86_ADD, "m16 o64", "ax, cx", "!2", ""},
    {X86_MOVSQ, "o64", "", "!2", ""},
    {X86_MOV_CR, "", "cr8, eax", "!2", ""},
    {X86_MOV, "m64", "ah, r8b", "!2", ""},
    {X86_MOV, "m64", "ah, sil", "!2", ""},
    {X86_MOV, "", "eax, m32[r8d]", "!2", ""},
    {X86_PUSH, "m64", "es", "!2", ""},
    {X86_POP, "m64", "ds", "!2", ""},
    {X86_PUSH, "m64", "eax", "!2", ""},
    {X86_PUSH, "m64", "fs", "!2", ""},
    {X86_JZ, "m64", "rel16:0", "!2", ""},
    {X86_JMP_FAR, "m64", "far32:0x1000, i16:8", "!2", ""},
    {X86_PUSHFQ, "", "", "!2", ""},
    {X86_PUSHFQ, "m64", "", "!2", ""},
    {X86_INTO, "m64", "", "!2", ""},
    {X86_SYSRET_AMD, "real", "", "!2", ""},
    {X86_MOV_DR, "m64", "rax, dr7", "!2", ""},
    {X86_ADD, "m64 a16", "eax, m32[bx]", "!2", ""},
    {X86_INC, "m64 o64", "eax", "!2", ""},
    // Instructions the processor does not execute as asked.
    {X86_MOV, "", "cs, ax", "!2", ""},
    {X86_MOV, "", "cs, m16[eax]", "!2", ""},
    {X86_POP, "", "cs", "!2", ""},
    {X86_BSWAP, "o16", "ax", "!2", ""},
    // Memory operands that cannot be encoded.
    {X86_MOV, "", "eax, m32[eax+esp*1]", "!2", ""},
    {X86_MOV, "", "eax, m32[eax+ecx*3]", "!2", ""},
    {X86_MOV, "", "edx, m32[ecx*2+d8=4]", "!2", ""},
    {X86_MOV, "", "edx, m32[eax+d16=4]", "!2", ""},
    {X86_MOV, "", "edx, m32[ax]", "!2", ""},
    {X86_MOV, "", "edx, m32[rip+d32=4]", "!2", ""},
    {X86_MOV, "", "edx, m32[d8=4]", "!2", ""},
    {X86_MOV, "m16", "dx, m16[bx+si*2]", "!2", ""},
    {X86_MOV, "m16", "dx, m16[si+bx]", "!2", ""},
    {X86_MOV, "m16", "dx, m16[ax]", "!2", ""},
    {X86_MOV, "m16", "dx, m16[bx+d32=4]", "!2", ""},
    {X86_LEA, "", "eax, addr fs:[eax]", "!2", ""},
    {X86_LEA, "", "eax, addr ds:[eax]", "!2", ""},
};

// --- Buffer capacity ---------------------------------------------------------------------------------

const EncRow CapacityRows[] = {
    {X86_ADD, "cap=3", "ecx, s8:5", "!1 83 c1", ""},
    {X86_ADD, "cap=4", "ecx, s8:5", "83 c1 05", ""},
    {X86_NOP9, "cap=9", "", "!1 66 0f 1f 84 00 00 00 00", ""},
    {X86_NOP, "cap=1", "", "!1", ""},
    {X86_IMUL, "cap=2", "eax, ecx", "!1 0f", ""},
    {X86_MOV, "cap=5", "eax, i32:0x12345678", "!1 b8 78 56", ""},
    {X86_MOV, "cap=6", "eax, i32:0x12345678", "b8 78 56 34 12", ""},
    {X86_ADD, "lock cap=1", "m32[eax], ecx", "!1", ""},
    {X86_ADD, "m64 o64 cap=2", "rax, rcx", "!1 48", ""},
    {X86_ADD, "cap=4", "m32[eax+ecx*4+d32=0x1000], s8:1", "!1 83 84 88", ""},
};

// Adds a whole table to the end of rows and keeps what is already there. N is deduced from the
// array reference, so a table can grow without a count to update; a plain pointer would not
// compile here. The origin string is passed on with each row as the name of the table it came
// from.
template <size_t N>
void append(std::vector<OwnedRow>* rows, const EncRow (&table)[N], const char* origin) {
  // own turns the table's EncRow into the OwnedRow that the generated rows also use, so fixed and
  // computed rows can share one vector.
  for (const EncRow& r : table) rows->push_back(own(r, origin));
}

}  // namespace

// Gathers the fixed tables and the generated condition rows into one vector and hands them over in
// a single call. A new table of encodable rows has to be appended here, or nothing in this test
// looks at it.
TEST(IntegerClasses, FamilyRowsEncodeAndDisassemble) {
  std::vector<OwnedRow> rows;
  append(&rows, AluRows, "arithmetic");
  append(&rows, UnaryRows, "one-operand");
  append(&rows, BitRows, "bits");
  append(&rows, StringRows, "strings");
  append(&rows, MoveRows, "moves");
  append(&rows, ShiftRows, "shifts");
  append(&rows, StackRows, "stack");
  append(&rows, BranchRows, "branches");
  // The vector returned by conditionRows is a temporary, which the range-for keeps alive until the
  // loop ends. Its rows are already OwnedRow, so they are pushed directly instead of going through
  // append.
  for (const OwnedRow& r : conditionRows()) rows.push_back(r);
  append(&rows, ConditionEdgeRows, "conditions");
  append(&rows, SystemRows, "system");
  append(&rows, NopRows, "nops");
  // This must come after the last append, since the check sees the rows that are in the vector at
  // the time of the call.
  checkRowsWithOracle(rows);
}

// Each row of this table expects the result written as !2, with no bytes after it and no
// instruction text. There is nothing to disassemble, so the rows go to checkRow one at a time
// rather than to the batch check used for encoded rows.
TEST(IntegerClasses, RefusedRequests) {
  std::vector<OwnedRow> rows;
  append(&rows, RefusedRows, "refused");
  for (const OwnedRow& r : rows) checkRow(r, nullptr);
}

// An encoding needs one byte of capacity beyond its own length: add ecx,5 is three bytes long and
// is refused with cap=3 but succeeds with cap=4. A row that runs out expects !1 followed by the
// bytes already written at that point, such as 83 c1. Changing the order or the grouping in which
// bytes are emitted can therefore change these expectations even though complete encodings stay
// the same.
TEST(IntegerClasses, BufferCapacity) {
  std::vector<OwnedRow> rows;
  append(&rows, CapacityRows, "capacity");
  for (const OwnedRow& r : rows) checkRow(r, nullptr);
}

// --- Addressing modes, applied to one class per shape ------------------------------------------

namespace {

// What one memory operand contributes to an instruction, kept apart from the instruction itself.
// addressingRows combines each entry with a MemoryShape, so an entry may state nothing that
// depends on the opcode, the operand width or the other operand.
struct Addressing {
  // Empty when the address uses the mode's own address size. An a16 or a32 entry here goes
  // together with 67 in prefix; the two are written separately and must agree.
  const char* setup;    // address size
  // Naming a segment does not imply a prefix. For [eax] the default is ds and for [ebp] it is ss,
  // so those entries leave prefix empty, while ds with [ebp] needs 3e.
  const char* seg;      // segment register of the operand, "" none
  const char* address;  // the bracket part
  // Holds at most one byte. No entry combines a changed address size with a segment override, and
  // addressingRows relies on that when it decides where the byte goes.
  const char* prefix;   // the legacy prefix it needs: 67 or the segment's
  // X is the high bit of the SIB index register and B that of the base or rm register. For
  // [r8+r12*2] both are extended, which gives 3; for [rbp+r9*8] the index alone is, which gives 2.
  u8 rexXB;             // REX.X (2) and REX.B (1)
  // The reg bits must stay clear, because the shape's register number is ORed into them later. A
  // value of 0x44 is mod 1 with rm 4: a SIB byte and an 8-bit displacement follow, and tail has to
  // supply both.
  u8 modrm;             // mod and rm, reg field 0
  // The SIB byte comes first if there is one, then the displacement with its low byte first. For
  // [esp+8] this is 24 08; for a plain [eax] it is empty.
  const char* tail;     // SIB and displacement
  // objdump prints a displacement that is encoded even when it is zero, hence [ebp+0x0] for a
  // request of [ebp]. It also leaves out a segment that has no prefix byte, so ds:[eax] is
  // expected back as [eax].
  const char* text;     // objdump's text of the operand
};

// Covers the irregular corners of 32-bit ModRM and SIB encoding. Mod 0 with rm 5 means a bare
// 32-bit address, so [ebp] has to be written with a zero 8-bit displacement, 45 00. Rm 4 announces
// a SIB byte, so [esp] becomes 04 24. An index without a base uses SIB base 5 under mod 0 and
// always carries 32 displacement bits: [ecx*2+0x1000] has SIB 4d, that is scale 1, index 1, base
// 5.
const Addressing Addressing32[] = {
    {"", "", "[eax]", "", 0, 0x00, "", "[eax]"},
    {"", "", "[ebp]", "", 0, 0x45, "00", "[ebp+0x0]"},
    {"", "", "[esp+d8=8]", "", 0, 0x44, "24 08", "[esp+0x8]"},
    {"", "", "[esp]", "", 0, 0x04, "24", "[esp]"},
    {"", "", "[ebx+esi*4+d32=0x100]", "", 0, 0x84, "b3 00 01 00 00", "[ebx+esi*4+0x100]"},
    {"", "", "[eax+ecx*4+d8=0x10]", "", 0, 0x44, "88 10", "[eax+ecx*4+0x10]"},
    {"", "", "[ecx*2+d32=0x1000]", "", 0, 0x04, "4d 00 10 00 00", "[ecx*2+0x1000]"},
    {"", "", "[d32=0x1000]", "", 0, 0x05, "00 10 00 00", "ds:0x1000"},
    {"", "", "[esi+d8=-2]", "", 0, 0x46, "fe", "[esi-0x2]"},
    {"", "", "[edi+d32=-0x100]", "", 0, 0x87, "00 ff ff ff", "[edi-0x100]"},
    {"", "", "[ebp+d32=0x12345678]", "", 0, 0x85, "78 56 34 12", "[ebp+0x12345678]"},
    {"", "", "[ebp+eax*8]", "", 0, 0x44, "c5 00", "[ebp+eax*8+0x0]"},
    {"", "", "[edx+ebp]", "", 0, 0x04, "2a", "[edx+ebp*1]"},
    {"", "fs", "[eax]", "64", 0, 0x00, "", "fs:[eax]"},
    {"", "ds", "[esp+d8=8]", "3e", 0, 0x44, "24 08", "ds:[esp+0x8]"},
    {"", "ss", "[eax]", "36", 0, 0x00, "", "ss:[eax]"},
    {"", "ds", "[eax]", "", 0, 0x00, "", "[eax]"},
    {"", "ss", "[ebp]", "", 0, 0x45, "00", "[ebp+0x0]"},
    {"", "ds", "[ebp]", "3e", 0, 0x45, "00", "ds:[ebp+0x0]"},
    {"", "es", "[ebx]", "26", 0, 0x03, "", "es:[ebx]"},
    {"", "cs", "[ebx]", "2e", 0, 0x03, "", "cs:[ebx]"},
    {"", "gs", "[ebx]", "65", 0, 0x03, "", "gs:[ebx]"},
    {"", "fs", "[d32=0x1000]", "64", 0, 0x05, "00 10 00 00", "fs:0x1000"},
    {"a16", "", "[bx+si]", "67", 0, 0x00, "", "[bx+si]"},
    {"a16", "", "[bp]", "67", 0, 0x46, "00", "[bp+0x0]"},
};

// In 16-bit addressing rm selects one of eight fixed register combinations and there is no SIB
// byte. Mod 0 with rm 6 is the bare 16-bit address, so [bp] needs 46 00. The displacement keeps
// the width that was asked for: [bx+d16=0x10] stays 87 10 00 although 0x10 would fit in one byte.
// Forms with bp default to ss, which is why ds:[bp+si] needs 3e and ss:[bp] needs nothing.
const Addressing Addressing16[] = {
    {"", "", "[bx+si]", "", 0, 0x00, "", "[bx+si]"},
    {"", "", "[bx+di+d8=4]", "", 0, 0x41, "04", "[bx+di+0x4]"},
    {"", "", "[bp+si]", "", 0, 0x02, "", "[bp+si]"},
    {"", "", "[bp+di+d16=0x1234]", "", 0, 0x83, "34 12", "[bp+di+0x1234]"},
    {"", "", "[si]", "", 0, 0x04, "", "[si]"},
    {"", "", "[di]", "", 0, 0x05, "", "[di]"},
    {"", "", "[bp]", "", 0, 0x46, "00", "[bp+0x0]"},
    {"", "", "[d16=0x1234]", "", 0, 0x06, "34 12", "ds:0x1234"},
    {"", "", "[bx]", "", 0, 0x07, "", "[bx]"},
    {"", "", "[bx+d16=0x10]", "", 0, 0x87, "10 00", "[bx+0x10]"},
    {"", "", "[bp+d8=-2]", "", 0, 0x46, "fe", "[bp-0x2]"},
    {"", "es", "[bx+si]", "26", 0, 0x00, "", "es:[bx+si]"},
    {"", "ds", "[bp+si]", "3e", 0, 0x02, "", "ds:[bp+si]"},
    {"", "ss", "[bp]", "", 0, 0x46, "00", "[bp+0x0]"},
    {"", "ss", "[bx]", "36", 0, 0x07, "", "ss:[bx]"},
    {"a32", "", "[eax]", "67", 0, 0x00, "", "[eax]"},
    {"a32", "", "[esp+d8=4]", "67", 0, 0x44, "24 04", "[esp+0x4]"},
};

// REX.B does not lift the special meaning of the low three rm bits: r12 needs a SIB byte as rsp
// does, and r13 a displacement as rbp does. Mod 0 with rm 5 is relative to rip here and has 32
// displacement bits, so a requested d8=-8 is widened to f8 ff ff ff. A bare address must go
// through SIB 25 instead. The es override has no effect in 64-bit mode, so no prefix is expected
// for it.
const Addressing Addressing64[] = {
    {"", "", "[rax]", "", 0, 0x00, "", "[rax]"},
    {"", "", "[r12]", "", 1, 0x04, "24", "[r12]"},
    {"", "", "[r13]", "", 1, 0x45, "00", "[r13+0x0]"},
    {"", "", "[rsp+d8=8]", "", 0, 0x44, "24 08", "[rsp+0x8]"},
    {"", "", "[rbp]", "", 0, 0x45, "00", "[rbp+0x0]"},
    {"", "", "[rip+d32=0x10]", "", 0, 0x05, "10 00 00 00", "[rip+0x10]"},
    {"", "", "[rip+d8=-8]", "", 0, 0x05, "f8 ff ff ff", "[rip+0xfffffffffffffff8]"},
    {"", "", "[rbp+r9*8]", "", 2, 0x44, "cd 00", "[rbp+r9*8+0x0]"},
    {"", "", "[r8+r12*2+d32=0x100]", "", 3, 0x84, "60 00 01 00 00", "[r8+r12*2+0x100]"},
    {"", "", "[d32=0x1000]", "", 0, 0x04, "25 00 10 00 00", "ds:0x1000"},
    {"", "fs", "[rax]", "64", 0, 0x00, "", "fs:[rax]"},
    {"", "es", "[rax]", "", 0, 0x00, "", "[rax]"},
    {"a32", "", "[eax]", "67", 0, 0x00, "", "[eax]"},
    {"a32", "", "[r8d+d8=4]", "67", 1, 0x40, "04", "[r8d+0x4]"},
    {"a32", "", "[d32=0x1000]", "67", 0, 0x04, "25 00 10 00 00", "[eiz*1+0x1000]"},
};

// An instruction with a gap where its memory operand belongs. It supplies the opcode, the reg
// field, the prefixes other than address size and segment, and the immediate, and an Addressing
// entry fills in the rest.
struct MemoryShape {
  u16 cls;
  // Joined with the mode and the address's own setup. It must not name an address size, since the
  // Addressing entry does that.
  const char* setup;
  const char* operands;  // {M} is the memory operand
  u32 width;             // memory width in bits; 0 for an address computation
  // Written before all other prefixes, as in f3 67 0f bd for LZCNT with a 16-bit address. Empty
  // for shapes without such a byte.
  const char* mandatory; // F2/F3 byte of the form
  // Says whether the operand-size prefix 66 is expected. It has to match setup and mode: o16 needs
  // it in 32-bit mode, and o32 needs it in 16-bit mode.
  bool prefix66;
  // Expects the byte f0. The word lock must also stand in setup, as this flag affects the expected
  // bytes and not the request.
  bool lock;
  // REX.R carries the fourth bit of the register in reg. For r9d this is 4 with reg 1, and for a
  // 64-bit operation on r12 it is 12 with reg 4. Zero in the 16-bit and 32-bit shapes.
  u8 rexWR;              // REX.W (8) and REX.R (4)
  // One or two bytes in hexadecimal without 66, F2, F3 or REX, because those have to be placed in
  // front of it separately.
  const char* opcode;
  // Either the number of the register operand or the opcode extension, such as 3 for NEG under f6
  // and 6 for PUSH under ff. It must be below 8, since it is shifted into a three-bit field
  // without a mask.
  u8 reg;                // ModRM.reg
  const char* imm;       // immediate bytes after the address
  const char* text;      // {M} is the operand's text
};

// The shapes differ in what surrounds the address: reg as a register or as an opcode extension,
// one or two opcode bytes, an immediate after the displacement, and the prefixes 66, f0 and f3.
// The immediate matters because it must follow the SIB and displacement bytes: add DWORD PTR
// [esp+0x8],0x5 is 83 44 24 08 05.
const MemoryShape Shapes32[] = {
    {X86_MOV, "", "edx, {M}", 32, "", false, false, 0, "8b", 2, "", "mov edx,DWORD PTR {M}"},
    {X86_ADD, "", "{M}, s8:5", 32, "", false, false, 0, "83", 0, "05", "add DWORD PTR {M},0x5"},
    {X86_ADD, "lock", "{M}, ecx", 32, "", false, true, 0, "01", 1, "", "lock add DWORD PTR {M},ecx"},
    {X86_NEG, "", "{M}", 8, "", false, false, 0, "f6", 3, "", "neg BYTE PTR {M}"},
    {X86_SHL, "", "{M}, cl", 32, "", false, false, 0, "d3", 4, "", "shl DWORD PTR {M},cl"},
    {X86_IMUL, "", "ecx, {M}, s8:7", 32, "", false, false, 0, "6b", 1, "07", "imul ecx,DWORD PTR {M},0x7"},
    {X86_SETZ, "", "{M}", 8, "", false, false, 0, "0f 94", 0, "", "sete BYTE PTR {M}"},
    {X86_LEA, "", "esi, {M}", 0, "", false, false, 0, "8d", 6, "", "lea esi,{M}"},
    {X86_PUSH, "", "{M}", 32, "", false, false, 0, "ff", 6, "", "push DWORD PTR {M}"},
    {X86_MOV, "", "{M}, ds", 16, "", false, false, 0, "8c", 3, "", "mov WORD PTR {M},ds"},
    {X86_MOVZX, "", "edi, {M}", 16, "", false, false, 0, "0f b7", 7, "", "movzx edi,WORD PTR {M}"},
    {X86_CMOVNZ, "", "eax, {M}", 32, "", false, false, 0, "0f 45", 0, "", "cmovne eax,DWORD PTR {M}"},
    {X86_BT, "", "{M}, i8:3", 32, "", false, false, 0, "0f ba", 4, "03", "bt DWORD PTR {M},0x3"},
    {X86_MOV, "o16", "{M}, i16:0x1234", 16, "", true, false, 0, "c7", 0, "34 12", "mov WORD PTR {M},0x1234"},
    {X86_LZCNT, "", "ebx, {M}", 32, "f3", false, false, 0, "0f bd", 3, "", "lzcnt ebx,DWORD PTR {M}"},
    {X86_LDMXCSR, "", "{M}", 32, "", false, false, 0, "0f ae", 2, "", "ldmxcsr DWORD PTR {M}"},
};

// In 16-bit mode the sense of the operand-size prefix is reversed: plain rows work on 16 bits
// without it, and the o32 row is the one that expects 66. Combined with an a32 address that row
// shows the order 66 67.
const MemoryShape Shapes16[] = {
    {X86_MOV, "", "dx, {M}", 16, "", false, false, 0, "8b", 2, "", "mov dx,WORD PTR {M}"},
    {X86_ADD, "", "{M}, s8:5", 16, "", false, false, 0, "83", 0, "05", "add WORD PTR {M},0x5"},
    {X86_LEA, "", "si, {M}", 0, "", false, false, 0, "8d", 6, "", "lea si,{M}"},
    {X86_PUSH, "", "{M}", 16, "", false, false, 0, "ff", 6, "", "push WORD PTR {M}"},
    {X86_MOV, "o32", "edx, {M}", 32, "", true, false, 0, "8b", 2, "", "mov edx,DWORD PTR {M}"},
};

// Chosen so that the REX bits of the shape meet those of the address. W alone, R alone, both and
// neither occur here, and the address adds X and B. No register in this table needs a bare 40
// prefix, so REX can be left out whenever its bits are all zero.
const MemoryShape Shapes64[] = {
    {X86_MOV, "o64", "rdx, {M}", 64, "", false, false, 8, "8b", 2, "", "mov rdx,QWORD PTR {M}"},
    {X86_MOV, "", "r9d, {M}", 32, "", false, false, 4, "8b", 1, "", "mov r9d,DWORD PTR {M}"},
    {X86_ADD, "", "{M}, i8:5", 8, "", false, false, 0, "80", 0, "05", "add BYTE PTR {M},0x5"},
    {X86_LEA, "o64", "r12, {M}", 0, "", false, false, 12, "8d", 4, "", "lea r12,{M}"},
    {X86_PUSH, "o64", "{M}", 64, "", false, false, 0, "ff", 6, "", "push QWORD PTR {M}"},
    {X86_XADD, "lock", "{M}, r10d", 32, "", false, true, 4, "0f c1", 2, "", "lock xadd DWORD PTR {M},r10d"},
};

// Replaces every occurrence of from, working on its own copy of s. With from {M} and to m32[eax],
// the string edx, {M} becomes edx, m32[eax]. The pattern must not be empty, because an empty one
// is found at any position and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // is not expanded again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Pairs each shape with each address and appends a row whose request, bytes and text are assembled
// from the two. The bytes are put together here independently of the encoder, in the order F2/F3,
// 66, 67, f0, segment, REX, opcode, ModRM, tail, immediate. Example: lock add on fs:[eax] with ecx
// gives f0 64 01 08. The array sizes are deduced, so either table can grow freely.
template <size_t NA, size_t NS>
void addressingRows(std::vector<OwnedRow>* rows, const char* mode, const Addressing (&modes)[NA],
                    const MemoryShape (&shapes)[NS]) {
  // Holds one formatted byte at a time, first REX and then ModRM. The REX text is appended to
  // bytes before the buffer is written again.
  char buf[16];
  for (const MemoryShape& s : shapes) {
    for (const Addressing& a : modes) {
      // LEA with a segment is a request that must be refused, as the refused rows for addr
      // fs:[eax] and addr ds:[eax] state, so it cannot be part of a table of expected encodings.
      if (s.width == 0 && a.seg[0]) continue;  // an address computation takes no segment
      // Builds the operand in the request's notation: a width of 32 gives m32, and with segment fs
      // and address [eax] the result is m32 fs:[eax]. A width of zero gives addr[eax].
      std::string spec = s.width ? "m" + std::to_string(s.width) : "addr";
      if (a.seg[0]) spec += std::string(" ") + a.seg + ":";
      spec += a.address;
      // The parts that follow bring their own leading space, so an absent part leaves extra blanks
      // behind. For add with immediate 5 on [eax], the empty tail leaves two spaces between 00 and
      // 05, and the string starts with a blank.
      std::string bytes = s.mandatory;
      if (s.prefix66) bytes += " 66";
      bool addressPrefix = strcmp(a.prefix, "67") == 0;  // else the segment's prefix
      // The address-size byte goes before f0, while a segment byte goes after it. That is why the
      // one prefix string is tested first and then added at one of two places.
      if (addressPrefix) bytes += " 67";
      if (s.lock) bytes += " f0";
      if (a.prefix[0] && !addressPrefix) bytes += std::string(" ") + a.prefix;
      // The shape uses bits 8 and 4 and the address bits 2 and 1, so the two never overlap. lea
      // r12,[r8+r12*2+0x100] gives 12 | 3 = 15 and thus the prefix 4f.
      u8 rex = s.rexWR | a.rexXB;
      // Without any of the four bits no REX byte is expected at all; the 16-bit and 32-bit tables
      // depend on this, since 40 to 4f are INC and DEC there.
      if (rex) {
        snprintf(buf, sizeof(buf), " %02x", 0x40 | rex);
        bytes += buf;
      }
      // The shift binds tighter than the OR, so reg lands in bits 3 to 5, which the address left
      // clear. For lea r12 with [r8+r12*2+0x100] this is 0x84 | 4 << 3 = a4.
      snprintf(buf, sizeof(buf), " %02x", a.modrm | s.reg << 3);
      bytes += std::string(" ") + s.opcode + buf + " " + a.tail + " " + s.imm;
      // Mode, operand size or lock, and address size are joined with spaces, for example m16 o32
      // a32. Missing parts leave blanks at the ends or in between.
      std::string setup = std::string(mode) + " " + s.setup + " " + a.setup;
      // The placeholder is filled twice from different sources: the request gets spec, in the
      // harness's notation, and the expected text gets objdump's spelling of the same address. For
      // [d32=0x1000] in 32-bit mode these are m32[d32=0x1000] and ds:0x1000.
      rows->push_back(OwnedRow{s.cls, trim(setup), replaceAll(s.operands, "{M}", spec),
                               trim(bytes), replaceAll(s.text, "{M}", a.text), "addressing"});
    }
  }
}

}  // namespace

// Runs the cross product for each mode. The 32-bit part alone is 25 addresses by 16 shapes, less
// the ten that pair LEA with a named segment, which leaves 390 rows. Tables and mode string have
// to match, because the entries list prefixes as that mode needs them: [eax] takes no prefix in
// 32-bit mode but 67 in 16-bit mode.
TEST(IntegerClasses, AddressingModes) {
  std::vector<OwnedRow> rows;
  addressingRows(&rows, "", Addressing32, Shapes32);
  addressingRows(&rows, "m16", Addressing16, Shapes16);
  addressingRows(&rows, "m64", Addressing64, Shapes64);
  checkRowsWithOracle(rows);
}

// --- Register pairs: catches a swap of ModRM.reg and ModRM.rm -------------------------------------

namespace {

// A two-register instruction to be tried with each combination of the two register lists. Only the
// facts that cannot be computed from the register names are stored; ModRM and most of REX are
// worked out in the test.
struct PairShape {
  u16 cls;
  const char* setup;
  // May start with the operand-size prefix, as in 66 29. The test then inserts REX behind the 66,
  // so the prefix must be written in exactly this form, with one space after it.
  const char* opcode;
  // This follows the direction of the opcode: 01 and 89 write to the rm operand, so the first
  // register goes there, whereas IMUL, CMOV, BSR and MOVZX write to the reg operand. A wrong value
  // shows up on pairs of unlike registers and stays hidden on like ones.
  bool firstInReg;  // REG0 goes to ModRM.reg (else to ModRM.rm)
  // Either 0 or 8, the position of REX.W, so it can be ORed into the prefix directly. It belongs
  // with o64 in setup.
  u8 rexW;
  const char* mnemonic;
  // Two lists, as the operands can differ in width: MOVZX takes a 32-bit destination and an 8-bit
  // source.
  std::vector<const char*> first, second;
};

// All eight registers of the size that can be named without REX, so the 32-bit pairs cover each
// value of both ModRM fields.
const std::vector<const char*> Gpr32 = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const std::vector<const char*> Gpr16 = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
// Without REX the numbers 4 to 7 mean ah, ch, dh and bh, so these names belong to shapes that
// never get a REX prefix.
const std::vector<const char*> Gpr8 = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// A selection in which different registers share their low three bits: rax with r8, rsp with r12,
// rbp with r13. Those pairs differ in REX.R or REX.B alone, so a dropped or exchanged extension
// bit gives a different instruction.
const std::vector<const char*> Gpr64 = {"rax", "rcx", "rsp", "rbp", "r8", "r12", "r13", "r15"};
// Leaves out ah to bh, which cannot be named together with a REX prefix; a request such as mov
// ah,sil is among the refused rows. The list mixes registers that need no REX, that need a bare
// one, and that need an extension bit.
const std::vector<const char*> Gpr8Rex = {"al", "bl", "spl", "sil", "dil", "r8b", "r15b"};

// Turns a register name into its hardware number, 0 to 15, by subtracting the start of the
// register group it falls in. eax gives 0, r12 gives 12, bh gives 7. The name has to be a general
// register that lookupRegister knows.
u32 numberOf(const char* name) {
  u32 reg = 0;
  lookupRegister(name, &reg);
  // Each of these three groups must be sixteen consecutive values in hardware order for the
  // subtraction to hold. They are tested first, so the lines below the loop deal with the 8-bit
  // names alone.
  for (u32 first : {(u32)kEncAx, (u32)kEncEax, (u32)kEncRax}) {
    if (reg >= first && reg < first + 16) return reg - first;
  }
  // The high-byte registers are numbered from 4: ah is 0 + 4 and bh is 3 + 4. This has to precede
  // the final return, which would count them from al and give a number outside the three-bit
  // field.
  if (reg >= kEncAh) return reg - kEncAh + 4;
  return reg - kEncAl;  // SPL-DIL keep 4-7, R8B-R15B 8-15
}

// True for spl, bpl, sil and dil, whose numbers 4 to 7 select ah to bh when no REX prefix is
// present. The registers r8b to r15b need no mention here, as their fourth bit already makes the
// REX value nonzero.
bool needsRex(const char* name) {
  u32 reg = 0;
  lookupRegister(name, &reg);
  return reg >= kEncSpl && reg <= kEncDil;
}

}  // namespace

// Computes REX and ModRM from the register numbers for each pair and compares them with the
// encoder's output and with objdump's reading. The 13 shapes give 817 rows and XCHG adds 64. A
// pair such as eax, eax looks the same either way round; the unlike pairs are what reveals
// exchanged fields, since c1 and c8 name different operands.
TEST(IntegerClasses, RegisterPairs) {
  // Covers both operand directions, 8-bit to 64-bit widths, mixed widths and the bare REX case.
  // firstInReg must suit the opcode given, not just the class, because ADD for example also has a
  // form with the fields the other way round.
  const PairShape shapes[] = {
      {X86_ADD, "", "01", false, 0, "add", Gpr32, Gpr32},
      {X86_MOV, "", "89", false, 0, "mov", Gpr32, Gpr32},
      {X86_IMUL, "", "0f af", true, 0, "imul", Gpr32, Gpr32},
      {X86_CMOVZ, "", "0f 44", true, 0, "cmove", Gpr32, Gpr32},
      {X86_BT, "", "0f a3", false, 0, "bt", Gpr32, Gpr32},
      {X86_XADD, "", "0f c1", false, 0, "xadd", Gpr32, Gpr32},
      {X86_BSR, "", "0f bd", true, 0, "bsr", Gpr32, Gpr32},
      {X86_ADD, "", "00", false, 0, "add", Gpr8, Gpr8},
      {X86_MOVZX, "", "0f b6", true, 0, "movzx", Gpr32, Gpr8},
      {X86_SUB, "o16", "66 29", false, 0, "sub", Gpr16, Gpr16},
      {X86_ADD, "m64 o64", "01", false, 8, "add", Gpr64, Gpr64},
      {X86_MOV, "m64", "88", false, 0, "mov", Gpr8Rex, Gpr8Rex},
      {X86_CMP, "m64 o64", "39", false, 8, "cmp", Gpr64, Gpr64},
  };
  std::vector<OwnedRow> rows;
  char buf[64];
  for (const PairShape& s : shapes) {
    for (const char* a : s.first) {
      for (const char* b : s.second) {
        // The same condition picks opposite operands, so one register always goes to each field.
        // For add, reg is the second name and rm the first; for imul it is the reverse.
        u32 reg = numberOf(s.firstInReg ? a : b), rm = numberOf(s.firstInReg ? b : a);
        // The fourth bit of reg becomes REX.R and that of rm becomes REX.B. For add r12,r8 the
        // numbers are reg 8 and rm 12, so the value is 8 | 4 | 1 = 13 and the prefix is 4d.
        u8 rex = s.rexW | (reg >> 3) << 2 | (rm >> 3);
        std::string bytes = s.opcode;
        // The two needsRex tests catch the case where all bits are zero and the byte is still
        // required: mov al,spl is 40 88 e0, and without the 40 the same bytes would read ah.
        if (rex || needsRex(a) || needsRex(b)) {
          // REX goes right before the opcode, after any legacy prefix.
          snprintf(buf, sizeof(buf), "%02x ", 0x40 | rex);
          std::string op = s.opcode;
          // compare with an opcode shorter than three characters, such as 01, simply reports a
          // difference, so at stays 0 and REX goes to the front. With 66 in front, at is 3, just
          // past the prefix and its space.
          size_t at = op.compare(0, 3, "66 ") == 0 ? 3 : 0;
          // buf ends in a space, so the pieces join without further separators: 4d and 01 give 4d
          // 01.
          bytes = op.substr(0, at) + buf + op.substr(at);
        }
        // Mod 3 selects two registers. The fourth bits are masked off because REX already carries
        // them; for add r12,r8 this leaves c0 | 0 << 3 | 4 = c4 and the whole instruction is 4d 01
        // c4.
        snprintf(buf, sizeof(buf), " %02x", 0xC0 | (reg & 7) << 3 | (rm & 7));
        bytes += buf;
        // objdump lists the operands in the order of the request whichever field each one is in,
        // so the text is the same for both settings of firstInReg.
        std::string text = std::string(s.mnemonic) + " " + a + "," + b;
        rows.push_back(OwnedRow{s.cls, s.setup, std::string(a) + ", " + b, bytes, text, "pairs"});
      }
    }
  }
  // XCHG takes the one-byte form when the second register is the accumulator.
  for (const char* a : Gpr32) {
    for (const char* b : Gpr32) {
      // These come from the 32-bit list, so both are below 8 and need neither a mask nor a REX
      // prefix.
      u32 ra = numberOf(a), rb = numberOf(b);
      std::string text = std::string("xchg ") + a + "," + b;
      // The choice depends on the second register and not on whether either one is eax: xchg
      // ecx,eax is 91, but xchg eax,ecx is expected as 87 c8.
      if (rb == 0) {
        snprintf(buf, sizeof(buf), "%02x", 0x90 + ra);
        // Opcode 90 is both xchg eax,eax and the no-operation, and objdump prints the latter. In
        // 64-bit mode this pair is encoded as 87 c0 instead, which the table of moves covers.
        if (ra == 0) text = "nop";
      } else {
        // The second register goes to reg and the first to rm. For eax, ecx this is c0 | 1 << 3 |
        // 0 = c8.
        snprintf(buf, sizeof(buf), "87 %02x", 0xC0 | rb << 3 | ra);
      }
      rows.push_back(OwnedRow{X86_XCHG, "", std::string(a) + ", " + b, buf, text, "pairs"});
    }
  }
  // One call covers the computed pairs and the XCHG rows together, so it has to stay behind both
  // loops.
  checkRowsWithOracle(rows);
}

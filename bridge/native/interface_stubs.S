/* The interface bridge's guest-visible data, laid out from the rows of
   interface_directory.def:
   GuestInterfaceStubs  566 ARM words in the library's read-only text: the
                        287 OpenSL ES words, then the 279 OpenMAX AL words,
                        one per method, interface after interface in
                        directory order. The word of method m of interface
                        i is SVC #((i << 14) | (m << 6) | reason), reason 12
                        for OpenSL ES and 9 for OpenMAX AL. The run loop
                        counts the library's own image as guest code, so a
                        called word is interpreted and leaves for the
                        standard's handler with the pc past it.
   GuestSlMethodTable<i>, GuestXaMethodTable<i>
                        the 89 method tables, read-only once relocated:
                        entry m the address of the word of method m, which
                        is what guest code expects behind an interface
                        pointer of the standard. */

	.macro INTERFACE_STUBS reason, number, count
	.set method, 0
	.rept \count
	.long 0xEF000000 + (\number << 14) + (method << 6) + \reason
	.set method, method + 1
	.endr
	.endm

	.macro METHOD_TABLE prefix, number, count
	.p2align 2
	.globl \prefix\()\number
	.hidden \prefix\()\number
	.type \prefix\()\number, @object
\prefix\()\number:
	.rept \count
	.long GuestInterfaceStubs + stubIndex * 4
	.set stubIndex, stubIndex + 1
	.endr
	.size \prefix\()\number, .-\prefix\()\number
	.endm

	.text
	.p2align 4
	.globl GuestInterfaceStubs
	.hidden GuestInterfaceStubs
	.type GuestInterfaceStubs, @object
GuestInterfaceStubs:
#define SL_INTERFACE(number, name, count) INTERFACE_STUBS 12, number, count;
#define XA_INTERFACE(number, name, count)
#include "bridge/native/interface_directory.def"
#undef SL_INTERFACE
#undef XA_INTERFACE
#define SL_INTERFACE(number, name, count)
#define XA_INTERFACE(number, name, count) INTERFACE_STUBS 9, number, count;
#include "bridge/native/interface_directory.def"
#undef SL_INTERFACE
#undef XA_INTERFACE
	.size GuestInterfaceStubs, .-GuestInterfaceStubs

	.section .data.rel.ro,"aw",@progbits
	.set stubIndex, 0
#define SL_INTERFACE(number, name, count) METHOD_TABLE GuestSlMethodTable, number, count;
#define XA_INTERFACE(number, name, count)
#include "bridge/native/interface_directory.def"
#undef SL_INTERFACE
#undef XA_INTERFACE
#define SL_INTERFACE(number, name, count)
#define XA_INTERFACE(number, name, count) METHOD_TABLE GuestXaMethodTable, number, count;
#include "bridge/native/interface_directory.def"
#undef SL_INTERFACE
#undef XA_INTERFACE

	.section .note.GNU-stack,"",@progbits

// The stack probe the compiler calls before it makes a frame larger than a
// page: touches each page on the way down, so that the guard page below the
// stack grows it one page at a time. The 64-bit probe leaves the stack
// pointer as it is (the caller moves it); the 32-bit one moves it itself.
#if defined(_M_X64)
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    "__chkstk:\n"
    "  pushq %rcx\n"
    "  pushq %rax\n"
    "  cmpq $0x1000, %rax\n"
    "  leaq 24(%rsp), %rcx\n"
    "  jb 1f\n"
    "2:\n"
    "  subq $0x1000, %rcx\n"
    "  testq %rcx, (%rcx)\n"
    "  subq $0x1000, %rax\n"
    "  cmpq $0x1000, %rax\n"
    "  ja 2b\n"
    "1:\n"
    "  subq %rax, %rcx\n"
    "  testq %rcx, (%rcx)\n"
    "  popq %rax\n"
    "  popq %rcx\n"
    "  ret\n");
#elif defined(_M_IX86)
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    "__chkstk:\n"
    "  pushl %ecx\n"
    "  cmpl $0x1000, %eax\n"
    "  leal 8(%esp), %ecx\n"
    "  jb 1f\n"
    "2:\n"
    "  subl $0x1000, %ecx\n"
    "  testl %ecx, (%ecx)\n"
    "  subl $0x1000, %eax\n"
    "  cmpl $0x1000, %eax\n"
    "  ja 2b\n"
    "1:\n"
    "  subl %eax, %ecx\n"
    "  testl %ecx, (%ecx)\n"
    "  leal 4(%esp), %eax\n"
    "  movl %ecx, %esp\n"
    "  movl -4(%eax), %ecx\n"
    "  pushl (%eax)\n"
    "  subl %esp, %eax\n"
    "  ret\n");
#endif

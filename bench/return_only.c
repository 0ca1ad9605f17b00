/* The floor for start-up: a C program that only returns. Its exec-to-exit time is what
   the dynamic loader, the C library's start and the kernel cost any program. */
int main(void) {
    return 0;
}

/* A stand-in for Wine's preloader, for Wine's 32-bit loader under user-mode
 * emulation: before the loader runs, it reserves the address range Wine needs
 * at fixed places (the shared user data page at 0x7ffe0000 among them) and
 * tells the loader so through wine_main_preload_info, as the preloader would.
 * Built without libc (-m32 -nostdlib -shared -fPIC), loaded by LD_PRELOAD. */

struct preload_range {
    void *addr;
    unsigned int size;
};

extern struct preload_range *wine_main_preload_info __attribute__((weak));

static struct preload_range reserved[] = {
    {(void *)0x7f000000, 0x03000000},
    {0, 0},
};

/* The kernel's old mmap call, which takes its arguments as one block. */
static long raw_mmap(unsigned long *arguments)
{
    long result;
    __asm__ volatile("push %%ebx\n\t"
                     "mov %%esi, %%ebx\n\t"
                     "int $0x80\n\t"
                     "pop %%ebx"
                     : "=a"(result)
                     : "0"(90), "S"(arguments)
                     : "memory");
    return result;
}

__attribute__((constructor)) static void reserve(void)
{
    /* PROT_NONE; MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS | MAP_NORESERVE */
    unsigned long arguments[6] = {0x7f000000, 0x03000000, 0, 0x02 | 0x10 | 0x20 | 0x4000, (unsigned long)-1, 0};
    if (&wine_main_preload_info == 0) {
        return; /* not Wine's loader */
    }
    if ((unsigned long)raw_mmap(arguments) == 0x7f000000) {
        wine_main_preload_info = reserved;
    }
}

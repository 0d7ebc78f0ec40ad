/* Four threads of one i386 Linux process each point the same thread-local GDT
 * entry (set_thread_area) at a block of their own, then, once all have, load
 * %fs from it again and again and read the block's first word, as Wine's
 * 32-bit loader does with each thread's TEB. The kernel keeps these entries per thread: no thread ever
 * sees another's block. Prints how many threads did; exits 1 if any did.
 * Built without libc's headers or start files (no i386 development package):
 *   gcc -m32 -O1 -fno-pic -no-pie -nostdlib -nostartfiles -o shared_tls_entry \
 *       shared_tls_entry.c /lib/i386-linux-gnu/libc.so.6 -Wl,-dynamic-linker,/lib/ld-linux.so.2 */
typedef unsigned long pthread_t;
int pthread_create(pthread_t *, const void *, void *(*)(void *), void *);
int pthread_join(pthread_t, void **);
int printf(const char *, ...);
long syscall(long, ...);
void exit(int);

#define SYS_set_thread_area 243
struct user_desc {
    unsigned int entry_number, base_addr, limit, flags; /* flags: seg_32bit | useable */
};
enum { kThreads = 4, kReads = 200000 };

static unsigned int entry;
static volatile int threadsReady;
static volatile int threadsMisled;

static void *Reader(void *arg)
{
    unsigned int *block = arg;
    struct user_desc mine = {entry, (unsigned int)block, 0xfff, 0x1 | 0x40};
    if (syscall(SYS_set_thread_area, &mine) != 0) {
        printf("set_thread_area failed\n");
        exit(2);
    }
    /* Every thread has set its entry before any reads through it. */
    __sync_fetch_and_add(&threadsReady, 1);
    while (threadsReady < kThreads) {
    }
    unsigned short selector = (unsigned short)((entry << 3) | 3);
    for (int i = 0; i < kReads; ++i) {
        unsigned int seen;
        __asm__ volatile("mov %1, %%fs\n\tmov %%fs:0, %0" : "=r"(seen) : "r"(selector));
        if (seen != block[0]) {
            ++threadsMisled;
            break;
        }
    }
    return 0;
}

int main(void)
{
    static unsigned int blocks[kThreads][1024];
    struct user_desc any = {(unsigned int)-1, (unsigned int)blocks[0], 0xfff, 0x1 | 0x40};
    if (syscall(SYS_set_thread_area, &any) != 0) {
        printf("set_thread_area failed\n");
        return 2;
    }
    entry = any.entry_number;
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        blocks[i][0] = 0x1000 + i;
        pthread_create(&threads[i], 0, Reader, blocks[i]);
    }
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], 0);
    }
    printf("threads that read another thread's block through their own entry: %d of %d\n",
           threadsMisled, kThreads);
    return threadsMisled != 0;
}

/* The process entry: argc and argv are not needed. */
__asm__(".globl _start\n_start:\n\txor %ebp, %ebp\n\tand $-16, %esp\n\tcall main\n\tpush %eax\n\tcall exit\n");

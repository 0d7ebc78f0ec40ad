/* Two threads of a 32-bit Windows program, each creating and closing events,
 * started together twenty times. Nothing of ours: under Wine's 32-bit loader
 * on qemu-i386 it ends with "qemu: uncaught target signal 11" (or Wine reports
 * an unhandled exception), as our multi-threaded tests do there.
 *   i686-w64-mingw32-gcc -O2 -o two_threads.exe two_threads.c */
#include <windows.h>
#include <stdio.h>

static DWORD WINAPI MakeEvents(void *unused)
{
    (void)unused;
    for (int i = 0; i < 100; ++i) {
        CloseHandle(CreateEventW(NULL, TRUE, FALSE, NULL));
    }
    return 0;
}

int main(void)
{
    for (int round = 0; round < 20; ++round) {
        HANDLE threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = CreateThread(NULL, 0, MakeEvents, NULL, 0, NULL);
        }
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        for (int i = 0; i < 2; ++i) {
            CloseHandle(threads[i]);
        }
    }
    printf("two threads, twenty rounds: done\n");
    return 0;
}

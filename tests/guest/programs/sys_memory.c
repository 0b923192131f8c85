// Memory calls: the program break, anonymous and file mappings, mprotect,
// munmap, mremap with its contents kept, madvise and mincore.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int main(void) {
  // sbrk returns the break as it was before the call, so the growing call yields the start of the
  // new area, equal to b0.
  char* b0 = sbrk(0);
  char* b1 = sbrk(65536);
  printf("sbrk grows %d\n", b1 == b0 && (char*)sbrk(0) == b0 + 65536);
  memset(b1, 0x5a, 65536);
  printf("break memory usable %d\n", b1[65535] == 0x5a);
  printf("sbrk shrinks %d\n", sbrk(-65536) != (void*)-1 && sbrk(0) == b0);

  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  printf("page %d\n", (int)page);
  char* m = mmap(NULL, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  printf("mmap ok %d zeroed %d aligned %d\n", m != MAP_FAILED, m[100] == 0, ((uintptr_t)m % page) == 0);
  strcpy(m, "mapped");
  strcpy(m + 3 * page, "last page");
  printf("mprotect ro %d\n", mprotect(m, page, PROT_READ));
  printf("still readable '%s'\n", m);
  printf("mprotect rw %d\n", mprotect(m, page, PROT_READ | PROT_WRITE));
  m[0] = 'M';
  printf("writable again '%s'\n", m);
  // m + 1 is not on a page boundary, which mprotect rejects with EINVAL.
  printf("mprotect bad length aligned %d\n", mprotect(m + 1, page, PROT_READ) < 0 && errno == EINVAL);

  // The mapping may move, so m is not used after this. The strings in the first and the fourth
  // page show that both ends of the old contents came along.
  char* g = mremap(m, 4 * page, 64 * page, MREMAP_MAYMOVE);
  printf("mremap grows %d keeps '%s' '%s'\n", g != MAP_FAILED, g, g + 3 * page);
  // Touches the last of the 64 pages, so the grown part must really be mapped.
  g[63 * page] = 1;
  // Without MREMAP_MAYMOVE the address has to stay. The shrink already unmaps the tail, which
  // leaves two pages for munmap.
  char* s = mremap(g, 64 * page, 2 * page, 0);
  printf("mremap shrinks in place %d\n", s == g);
  printf("munmap %d\n", munmap(s, 2 * page));

  unsigned char vec[4];
  char* t = mmap(NULL, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  t[0] = 1;
  printf("mincore %d first resident %d\n", mincore(t, 4 * page, vec), vec[0] & 1);
  // On a private anonymous mapping this drops the pages; the next read of t[0] gets a fresh zero
  // page instead of the 1 stored above.
  printf("madvise %d\n", madvise(t, 4 * page, MADV_DONTNEED));
  printf("dontneed zeroes %d\n", t[0] == 0);
  // Leaves a hole at the second page. The munmap of all four pages below still works, since a
  // range may include unmapped pages.
  printf("munmap middle %d\n", munmap(t + page, page));
  munmap(t, 4 * page);

  char path[64];
  snprintf(path, sizeof path, "/tmp/velmora-guest-mem-%d", getpid());
  int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
  // The file must reach the mapped length before the strcpy: touching a mapped page wholly past
  // the end of the file raises SIGBUS.
  ftruncate(fd, page);
  char* f = mmap(NULL, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  strcpy(f, "written through the mapping");
  printf("msync %d\n", msync(f, page, MS_SYNC));
  char buf[32] = {0};
  // The text is 27 bytes long, so the zeroed buffer keeps its terminator.
  pread(fd, buf, 27, 0);
  printf("file sees '%s'\n", buf);
  munmap(f, page);
  char* r = mmap(NULL, page, PROT_READ, MAP_PRIVATE, fd, 0);
  printf("read-only file mapping '%.7s'\n", r);
  munmap(r, page);
  close(fd);
  unlink(path);

  void* big = mmap(NULL, 8 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  printf("large mapping %d\n", big != MAP_FAILED);
  memset(big, 1, 8 << 20);
  printf("munmap large %d\n", munmap(big, 8 << 20));
  // The area is already unmapped, which alone would not be an error; the unaligned address is what
  // fails.
  printf("munmap unaligned fails %d\n", munmap((char*)big + 1, page) < 0 && errno == EINVAL);
  return 0;
}

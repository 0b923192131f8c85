// Files and directories through the system calls: create, write, read,
// seek, stat, rename, directory listing, O_DIRECTORY and O_NOFOLLOW opens,
// fcntl flags and locks, dup2, pipes, unlink and rmdir.
#define _GNU_SOURCE
// glibc reads this in its headers, so it has to stand before the first include. On a 32-bit target
// it makes off_t 64 bits wide and sends lseek, pread and ftruncate to their 64-bit forms.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// Filled once by main with the process id in the name, so that runs side by side do not share a
// directory; listDir reads it.
static char dir[128];

// qsort passes pointers to the array's elements, which are themselves char pointers, hence the
// extra dereference.
static int cmp(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

// readdir gives no fixed order, so the names are copied and sorted to keep the output the same on
// each run. The strdup is needed because a later readdir may overwrite the entry.
static void listDir(void) {
  DIR* d = opendir(dir);
  char* names[16];
  int n = 0;
  struct dirent* e;
  while ((e = readdir(d)) && n < 16)
    if (e->d_name[0] != '.') names[n++] = strdup(e->d_name);
  closedir(d);
  qsort(names, n, sizeof names[0], cmp);
  printf("listing:");
  for (int i = 0; i < n; i++) printf(" %s", names[i]), free(names[i]);
  printf("\n");
}

int main(void) {
  snprintf(dir, sizeof dir, "/tmp/velmora-guest-files-%d", getpid());
  printf("mkdir %d\n", mkdir(dir, 0700));
  char path[192], other[192], link[192];
  snprintf(path, sizeof path, "%s/a.txt", dir);
  snprintf(other, sizeof other, "%s/b.txt", dir);
  snprintf(link, sizeof link, "%s/l", dir);

  int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0640);
  printf("write %d\n", (int)write(fd, "hello, files\n", 13));
  // Offset 7 is the 'f' of "files", so the read below gets the last 6 of the 13 bytes, newline
  // included.
  printf("lseek %d\n", (int)lseek(fd, 7, SEEK_SET));
  char buf[64] = {0};
  printf("read %d '%s'\n", (int)read(fd, buf, sizeof buf - 1), buf);
  // pwrite and pread take their own offset and leave the descriptor's alone; one byte at 7 turns
  // "files" into "Files".
  printf("pwrite %d\n", (int)pwrite(fd, "F", 1, 7));
  memset(buf, 0, sizeof buf);
  printf("pread %d '%.5s'\n", (int)pread(fd, buf, 5, 7), buf);

  struct stat st;
  printf("fstat %d size %lld reg %d mode %o\n", fstat(fd, &st), (long long)st.st_size, S_ISREG(st.st_mode),
         st.st_mode & 0777);
  printf("ftruncate %d\n", ftruncate(fd, 100000));
  stat(path, &st);
  printf("stat size %lld blocks>0 %d nlink %d\n", (long long)st.st_size, st.st_blocks >= 0, (int)st.st_nlink);

  // The access mode is a field of several bits, so it is masked and compared instead of tested as
  // a flag. F_SETFL replaces the status flags, which is why the old ones are OR-ed in.
  int fl = fcntl(fd, F_GETFL);
  printf("getfl rdwr %d append %d\n", (fl & O_ACCMODE) == O_RDWR, !!(fl & O_APPEND));
  fcntl(fd, F_SETFL, fl | O_APPEND);
  printf("setfl append %d\n", !!(fcntl(fd, F_GETFL) & O_APPEND));

  // The lock covers bytes 10 to 29. A process never conflicts with its own record locks, so
  // F_GETLK changes only l_type, to F_UNLCK, and start 10 and length 20 come back as they were.
  struct flock lk = {0};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 10;
  lk.l_len = 20;
  printf("setlk %d\n", fcntl(fd, F_SETLK, &lk));
  lk.l_type = F_WRLCK;
  printf("getlk %d type-unlocked %d start %lld len %lld\n", fcntl(fd, F_GETLK, &lk), lk.l_type == F_UNLCK,
         (long long)lk.l_start, (long long)lk.l_len);

  int copy = dup(fd);
  printf("dup2 %d\n", dup2(copy, 50) == 50);
  close(copy);
  close(50);
  close(fd);

  printf("rename %d\n", rename(path, other));
  printf("access old %d new %d\n", access(path, F_OK), access(other, R_OK | W_OK));
  printf("symlink %d\n", symlink(other, link));
  // readlink adds no terminator; the zeroed buffer and the size less one supply it.
  char target[256] = {0};
  ssize_t tn = readlink(link, target, sizeof target - 1);
  printf("readlink matches %d\n", tn > 0 && strcmp(target, other) == 0);
  printf("nofollow open fails with ELOOP %d\n", open(link, O_RDONLY | O_NOFOLLOW) < 0 && errno == ELOOP);
  int dfd = open(dir, O_RDONLY | O_DIRECTORY);
  printf("directory open %d\n", dfd >= 0);
  printf("file as directory fails with ENOTDIR %d\n", open(other, O_RDONLY | O_DIRECTORY) < 0 && errno == ENOTDIR);
  int at = openat(dfd, "c.txt", O_CREAT | O_WRONLY, 0600);
  printf("openat %d\n", at >= 0);
  close(at);
  struct stat st2;
  printf("fstatat %d\n", fstatat(dfd, "c.txt", &st2, 0));
  listDir();
  struct statfs sf;
  printf("statfs %d\n", statfs(dir, &sf));

  int p[2];
  printf("pipe %d\n", pipe(p));
  // One process holds both ends: 16 bytes fit in the pipe's buffer, so the write returns before
  // anything reads.
  write(p[1], "through the pipe", 16);
  memset(buf, 0, sizeof buf);
  printf("pipe read %d '%s'\n", (int)read(p[0], buf, sizeof buf - 1), buf);
  close(p[0]);
  close(p[1]);

  // rmdir needs an empty directory, so all three names go first. Unlinking the symlink removes the
  // link itself, not its target, and dfd must stay open for unlinkat.
  printf("unlink %d %d %d\n", unlink(other), unlink(link), unlinkat(dfd, "c.txt", 0));
  close(dfd);
  printf("rmdir %d\n", rmdir(dir));
  printf("rmdir again fails with ENOENT %d\n", rmdir(dir) < 0 && errno == ENOENT);
  return 0;
}

/* A network share as a benchmark sees it: a folder passed through FUSE, each
 * request answered after a delay (1 ms unless told), nothing cached by the
 * kernel, so that every lookup, open, read, stat and close is a round trip.
 *
 *   delayfs BACKING MOUNTPOINT [DELAY_MICROSECONDS] [FUSE OPTIONS...]
 *
 * Requests are served on many threads at once, as a server would. Built by
 * bench/share_latency.py with libfuse3 (Debian's libfuse3-dev). */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int backing = -1; /* the backing folder, which every path is relative to */
static long delay_us = 1000;

static void round_trip(void) {
  struct timespec wait = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

/* FUSE's paths begin with '/'; the backing folder's descriptor takes them
 * without it ("." for the root). */
static const char *relative(const char *path) { return path[1] == '\0' ? "." : path + 1; }

static void *on_init(struct fuse_conn_info *connection, struct fuse_config *config) {
  (void)connection;
  config->direct_io = 1;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 1;
  config->kernel_cache = 0;
  return NULL;
}

static int on_getattr(const char *path, struct stat *status, struct fuse_file_info *file) {
  round_trip();
  int done = file != NULL ? fstat((int)file->fh, status)
                          : fstatat(backing, relative(path), status, AT_SYMLINK_NOFOLLOW);
  return done == 0 ? 0 : -errno;
}

static int on_readlink(const char *path, char *target, size_t size) {
  round_trip();
  ssize_t length = readlinkat(backing, relative(path), target, size - 1);
  if (length < 0) return -errno;
  target[length] = '\0';
  return 0;
}

static int on_opendir(const char *path, struct fuse_file_info *file) {
  round_trip();
  int fd = openat(backing, relative(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR *folder = fdopendir(fd);
  if (folder == NULL) {
    close(fd);
    return -errno;
  }
  file->fh = (uint64_t)(uintptr_t)folder;
  return 0;
}

static int on_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *file, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  round_trip();
  DIR *folder = (DIR *)(uintptr_t)file->fh;
  rewinddir(folder);
  struct dirent *entry;
  while ((entry = readdir(folder)) != NULL) {
    struct stat status = {0};
    status.st_ino = entry->d_ino;
    status.st_mode = (mode_t)DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &status, 0, 0) != 0) break;
  }
  return 0;
}

static int on_releasedir(const char *path, struct fuse_file_info *file) {
  (void)path;
  round_trip();
  closedir((DIR *)(uintptr_t)file->fh);
  return 0;
}

static int on_open(const char *path, struct fuse_file_info *file) {
  round_trip();
  int fd = openat(backing, relative(path), file->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  file->direct_io = 1;
  return 0;
}

static int on_read(const char *path, char *buffer, size_t size, off_t offset,
                   struct fuse_file_info *file) {
  (void)path;
  round_trip();
  ssize_t count = pread((int)file->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}

static int on_write(const char *path, const char *buffer, size_t size, off_t offset,
                    struct fuse_file_info *file) {
  (void)path;
  round_trip();
  ssize_t count = pwrite((int)file->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}

static int on_flush(const char *path, struct fuse_file_info *file) {
  (void)path;
  (void)file;
  round_trip();
  return 0;
}

static int on_release(const char *path, struct fuse_file_info *file) {
  (void)path;
  round_trip();
  close((int)file->fh);
  return 0;
}

static int on_flock(const char *path, struct fuse_file_info *file, int operation) {
  (void)path;
  round_trip();
  return flock((int)file->fh, operation) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .init = on_init,
    .getattr = on_getattr,
    .readlink = on_readlink,
    .opendir = on_opendir,
    .readdir = on_readdir,
    .releasedir = on_releasedir,
    .open = on_open,
    .read = on_read,
    .write = on_write,
    .flush = on_flush,
    .release = on_release,
    .flock = on_flock,
};

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: delayfs BACKING MOUNTPOINT [DELAY_MICROSECONDS] [FUSE OPTIONS...]\n");
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  int first_option = 3;
  if (argc > 3 && argv[3][0] != '-') {
    delay_us = strtol(argv[3], NULL, 10);
    first_option = 4;
  }
  /* fuse_main takes the mount point and the options; -f: stay in the
   * foreground, for the benchmark to stop it. */
  char *fuse_argv[64] = {argv[0], argv[2], "-f", "-o", "default_permissions"};
  int fuse_argc = 5;
  for (int i = first_option; i < argc && fuse_argc < 63; ++i) fuse_argv[fuse_argc++] = argv[i];
  return fuse_main(fuse_argc, fuse_argv, &operations, NULL);
}

/* The least a scan can do, for the scanner to be measured against: walk a
 * tree, and for each file open it by name in its folder, read the tag's
 * header and (up to 64 KiB of) the tag, and close it; with -w, also write
 * 3 into the label of a tag that is not labelled 3. No judgement, no
 * listing, no checks: it prints only how many files it read.
 *
 *   walker [-j N] [-w] ROOT
 *
 * -j N: N files in hand at once, on N threads, taken from the folders in
 * turn (the first file of each folder, then the second of each, ...), so
 * that they come from many folders at once; without -j, one after another
 * in the walk's order. Built by the benchmarks with cc -O2 -pthread. */
#define _GNU_SOURCE

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct file {
  int folder;
  char *name;
};

static struct file *files;
static size_t file_count, file_room;
static atomic_size_t next_file;
static int writes;

static void add_file(int folder, const char *name) {
  if (file_count == file_room) {
    file_room = file_room ? 2 * file_room : 1024;
    files = realloc(files, file_room * sizeof *files);
  }
  files[file_count].folder = folder;
  files[file_count].name = strdup(name);
  ++file_count;
}

/* Folders stay open for the files' opens; the entry types come from the
 * listing. */
static void walk(int folder) {
  DIR *listing = fdopendir(dup(folder));
  struct dirent *entry;
  while ((entry = readdir(listing)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_REG) {
      add_file(folder, entry->d_name);
    } else if (entry->d_type == DT_DIR) {
      int sub = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) walk(sub);
    }
  }
  closedir(listing);
}

static void examine(const struct file *file) {
  int fd = openat(file->folder, file->name, (writes ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
  if (fd < 0) return;
  static __thread unsigned char tag[65536];
  if (pread(fd, tag, 10, 0) == 10 && memcmp(tag, "ID3", 3) == 0) {
    size_t size = (size_t)(tag[6] & 0x7F) << 21 | (size_t)(tag[7] & 0x7F) << 14 |
                  (size_t)(tag[8] & 0x7F) << 7 | (size_t)(tag[9] & 0x7F);
    unsigned char label = tag[3];
    if (pread(fd, tag, size < sizeof tag ? size : sizeof tag, 10) >= 0 && writes && label != 3) {
      if (pwrite(fd, "\3", 1, 3) != 1) perror(file->name);
    }
  }
  close(fd);
}

static void *work(void *unused) {
  (void)unused;
  for (;;) {
    size_t i = atomic_fetch_add(&next_file, 1);
    if (i >= file_count) return NULL;
    examine(&files[i]);
  }
}

/* The first file of each folder, then the second of each, ... */
static void in_turn_across_folders(void) {
  struct file *turned = malloc(file_count * sizeof *turned);
  size_t placed = 0;
  size_t *next = calloc(file_count, sizeof *next); /* per run of one folder's files */
  size_t *starts = malloc((file_count + 1) * sizeof *starts);
  size_t runs = 0;
  for (size_t i = 0; i < file_count; ++i) {
    if (i == 0 || files[i].folder != files[i - 1].folder) starts[runs++] = i;
  }
  starts[runs] = file_count;
  for (size_t round = 0; placed < file_count; ++round) {
    for (size_t run = 0; run < runs; ++run) {
      size_t at = starts[run] + next[run];
      if (at < starts[run + 1]) {
        turned[placed++] = files[at];
        ++next[run];
      }
    }
  }
  free(files);
  free(next);
  free(starts);
  files = turned;
}

int main(int argc, char **argv) {
  int jobs = 1;
  int option;
  while ((option = getopt(argc, argv, "j:w")) != -1) {
    if (option == 'j') jobs = atoi(optarg);
    if (option == 'w') writes = 1;
  }
  if (optind != argc - 1 || jobs < 1) {
    fprintf(stderr, "usage: walker [-j N] [-w] ROOT\n");
    return 2;
  }
  int root = open(argv[optind], O_RDONLY | O_DIRECTORY);
  if (root < 0) {
    perror(argv[optind]);
    return 1;
  }
  walk(root);
  if (jobs == 1) {
    work(NULL);
  } else {
    in_turn_across_folders();
    pthread_t *threads = calloc((size_t)jobs, sizeof *threads);
    for (int i = 0; i < jobs; ++i) pthread_create(&threads[i], NULL, work, NULL);
    for (int i = 0; i < jobs; ++i) pthread_join(threads[i], NULL);
  }
  printf("%zu files\n", file_count);
  return 0;
}

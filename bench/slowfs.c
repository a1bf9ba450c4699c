// slowfs: a FUSE file system that shows a directory at a mount point and waits a fixed delay
// before every request it answers, so that the cost of a round trip to a share (SMB, NFS, a USB
// disk behind a hub) can be measured on this machine. Built and mounted by bench/run.sh and
// bench/calls.sh; the tests mount it too, with no delay, for a listing that fails part-way as a
// network file system's can.
//
//   slowfs [-f] [-d] [-o delay=MS,timeout=S,threads=N,keep_cache,stats=FILE,fail_listing=NAME] SOURCE MOUNTPOINT
//   fusermount3 -u MOUNTPOINT        (or umount MOUNTPOINT as root) ends it
//
//   delay=MS     milliseconds waited before each request is carried out (default 1)
//   timeout=S    seconds the kernel may keep a name's look-up and a file's attributes before it
//                asks again (default 1, as SMB's actimeo; 0 makes every one of them cross)
//   threads=N    requests answered at once, each after its own delay, as a NAS, an SMB or an NFS
//                server answers several (default 8); 1 answers one at a time, in turn
//   keep_cache   keep file data in the page cache from one open to the next (default: dropped at
//                every open, so that every read crosses)
//   stats=FILE   at the end, write how many requests of each kind were answered to FILE
//   fail_listing=NAME  the listing of every directory named NAME gives its first entries ("." and
//                ".." among them), then fails with EIO
//
// With threads=1 one thread answers one request at a time: requests queue behind each other as
// on one connection to a server that answers in turn, and a whole run costs (requests) x (delay)
// plus the work itself; a request the kernel does not wait for (the release after a close) still
// holds the next one back by a delay. With more threads, requests that are in flight together
// (a program's calls on two files submitted at once, a release the kernel sends without waiting)
// wait their delays side by side, as on a server that answers in parallel; a program that makes
// one call at a time gains nothing from them.
//
// The kernel's caches decide which of a program's calls reach here at all:
// - timeout (look-ups and attributes): with the default of 1 s, a name is looked up again, and a
//   file's attributes asked again, once the last answer is a second old, as SMB's client does
//   (actimeo=1; NFS's acregmin is 3 s) and as libfuse's own default is. With timeout=0 every
//   path component every call walks is looked up again and every stat crosses: a worst case no
//   network client has, and one that costs most to a program that names files by whole paths.
// - The listing of a directory does not answer look-ups of its entries (no READDIRPLUS): NFS's
//   READDIRPLUS and SMB's client can, so there a listed name may cost no look-up of its own.
// - File data is dropped at every open unless keep_cache is given, so that every read crosses,
//   as for a file the client holds no lease or delegation on; the kernel's attribute check
//   before each read (auto_inval_data) is turned off, since a network client does not make one.
//   A read that asks for more than the size the kernel knows still asks the attributes first
//   when they are older than the timeout: that is the kernel's FUSE client, not a share's.
//
// Written for the bench against the libfuse3 low-level interface: each inode of the mount holds
// an O_PATH descriptor of the source's object, found again by (device, inode number), so that
// renames and deletions made through the mount need no path bookkeeping. Files are created with
// the daemon's own identity: the bench runs it as the user who runs the programs measured.
#define _GNU_SOURCE
#define FUSE_USE_VERSION 312

#include <fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

// --- options -------------------------------------------------------------------------------------

struct options {
  double delay_ms;
  double timeout;
  int threads;
  int keep_cache;
  char *stats;
  char *fail_listing;
  char *source;
};

static struct options opt = {.delay_ms = 1.0, .timeout = 1.0, .threads = 8};

static const struct fuse_opt option_spec[] = {
    {"delay=%lf", offsetof(struct options, delay_ms), 0},
    {"timeout=%lf", offsetof(struct options, timeout), 0},
    {"threads=%d", offsetof(struct options, threads), 0},
    {"keep_cache", offsetof(struct options, keep_cache), 1},
    {"stats=%s", offsetof(struct options, stats), 0},
    {"fail_listing=%s", offsetof(struct options, fail_listing), 0},
    FUSE_OPT_END,
};

// The first argument that is not an option is the source; the next, the mount point, is left
// for libfuse.
static int take_source(void *data, const char *arg, int key, struct fuse_args *out) {
  (void)data;
  (void)out;
  if (key == FUSE_OPT_KEY_NONOPT && opt.source == NULL) {
    opt.source = strdup(arg);
    return 0;
  }
  return 1;
}

// --- the delay and the counts ------------------------------------------------------------------

enum op {
  OP_LOOKUP, OP_GETATTR, OP_SETATTR, OP_READLINK, OP_MKDIR, OP_UNLINK, OP_RMDIR, OP_SYMLINK,
  OP_RENAME, OP_LINK, OP_OPEN, OP_READ, OP_WRITE, OP_RELEASE, OP_FSYNC, OP_OPENDIR, OP_READDIR,
  OP_RELEASEDIR, OP_STATFS, OP_ACCESS, OP_CREATE, OP_FORGET, OP_COUNT
};
static const char *const op_names[OP_COUNT] = {
    "lookup", "getattr", "setattr", "readlink", "mkdir", "unlink", "rmdir", "symlink",
    "rename", "link", "open", "read", "write", "release", "fsync", "opendir", "readdir",
    "releasedir", "statfs", "access", "create", "forget"};
static uint64_t counts[OP_COUNT];

// Every request that a share would answer over the wire waits the delay first. A forget has no
// counterpart on a share (it only tells the daemon the kernel dropped an inode), so it is counted
// but not delayed.
// Counted from every thread that answers.
static void count_request(enum op which) { __atomic_fetch_add(&counts[which], 1, __ATOMIC_RELAXED); }

static void cross(enum op which) {
  count_request(which);
  if (opt.delay_ms <= 0) return;
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  long long ns = until.tv_nsec + (long long)(opt.delay_ms * 1e6);
  until.tv_sec += ns / 1000000000LL;
  until.tv_nsec = ns % 1000000000LL;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
}

static void write_stats(void) {
  if (opt.stats == NULL) return;
  FILE *f = fopen(opt.stats, "w");
  if (f == NULL) {
    perror(opt.stats);
    return;
  }
  for (int i = 0; i < OP_COUNT; ++i) fprintf(f, "%s %" PRIu64 "\n", op_names[i], counts[i]);
  fclose(f);
}

// --- inodes --------------------------------------------------------------------------------------

struct inode {
  int fd;  // O_PATH descriptor of the source's object
  dev_t dev;
  ino_t ino;
  uint64_t nlookup;
  struct inode *next;
};

#define BUCKETS (1u << 16)
static struct inode *buckets[BUCKETS];
static struct inode root;
// The table and the reference counts, shared by the threads that answer; held for no delay.
static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;

static unsigned bucket_of(dev_t dev, ino_t ino) {
  uint64_t h = (uint64_t)ino * 0x9E3779B97F4A7C15ull ^ (uint64_t)dev;
  return (unsigned)(h >> 48) & (BUCKETS - 1);
}

static struct inode *inode_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root : (struct inode *)(uintptr_t)ino;
}

static int fd_of(fuse_ino_t ino) { return inode_of(ino)->fd; }

// The path through /proc that reopens an O_PATH descriptor with real access.
static void proc_path(char *buf, size_t size, int fd) { snprintf(buf, size, "/proc/self/fd/%d", fd); }

static double timeout(void) { return opt.timeout; }

// Looks NAME up in PARENT on the source and fills E for the kernel, counting one more reference
// the kernel holds on the inode. Returns 0 or an errno.
static int look_up(fuse_ino_t parent, const char *name, struct fuse_entry_param *e) {
  memset(e, 0, sizeof *e);
  e->attr_timeout = timeout();
  e->entry_timeout = timeout();
  int fd = openat(fd_of(parent), name, O_PATH | O_NOFOLLOW);
  if (fd == -1) return errno;
  if (fstatat(fd, "", &e->attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1) {
    int err = errno;
    close(fd);
    return err;
  }
  unsigned b = bucket_of(e->attr.st_dev, e->attr.st_ino);
  pthread_mutex_lock(&table_lock);
  struct inode *node = buckets[b];
  while (node != NULL && !(node->dev == e->attr.st_dev && node->ino == e->attr.st_ino)) node = node->next;
  if (node != NULL) {
    close(fd);
  } else {
    node = calloc(1, sizeof *node);
    if (node == NULL) {
      pthread_mutex_unlock(&table_lock);
      close(fd);
      return ENOMEM;
    }
    node->fd = fd;
    node->dev = e->attr.st_dev;
    node->ino = e->attr.st_ino;
    node->next = buckets[b];
    buckets[b] = node;
  }
  ++node->nlookup;
  pthread_mutex_unlock(&table_lock);
  e->ino = (uintptr_t)node;
  return 0;
}

static void forget_one(fuse_ino_t ino, uint64_t n) {
  struct inode *node = inode_of(ino);
  if (node == &root) return;
  pthread_mutex_lock(&table_lock);
  node->nlookup = n >= node->nlookup ? 0 : node->nlookup - n;
  if (node->nlookup > 0) {
    pthread_mutex_unlock(&table_lock);
    return;
  }
  struct inode **at = &buckets[bucket_of(node->dev, node->ino)];
  while (*at != node) at = &(*at)->next;
  *at = node->next;
  pthread_mutex_unlock(&table_lock);
  close(node->fd);
  free(node);
}

static void reply_entry_or_err(fuse_req_t req, fuse_ino_t parent, const char *name) {
  struct fuse_entry_param e;
  int err = look_up(parent, name, &e);
  if (err != 0) fuse_reply_err(req, err);
  else fuse_reply_entry(req, &e);
}

// --- requests ------------------------------------------------------------------------------------

static void sf_init(void *userdata, struct fuse_conn_info *conn) {
  (void)userdata;
  conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
}

static void sf_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  cross(OP_LOOKUP);
  reply_entry_or_err(req, parent, name);
}

static void sf_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  count_request(OP_FORGET);
  forget_one(ino, nlookup);
  fuse_reply_none(req);
}

static void sf_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data *forgets) {
  for (size_t i = 0; i < count; ++i) {
    count_request(OP_FORGET);
    forget_one(forgets[i].ino, forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

static void sf_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)fi;
  cross(OP_GETATTR);
  struct stat st;
  if (fstatat(fd_of(ino), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1) fuse_reply_err(req, errno);
  else fuse_reply_attr(req, &st, timeout());
}

static void sf_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set,
                       struct fuse_file_info *fi) {
  cross(OP_SETATTR);
  int fd = fd_of(ino);
  char path[64];
  proc_path(path, sizeof path, fd);
  int res = 0;
  if (to_set & FUSE_SET_ATTR_MODE)
    res = fi != NULL ? fchmod((int)fi->fh, attr->st_mode) : chmod(path, attr->st_mode);
  if (res == 0 && (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    uid_t uid = (to_set & FUSE_SET_ATTR_UID) ? attr->st_uid : (uid_t)-1;
    gid_t gid = (to_set & FUSE_SET_ATTR_GID) ? attr->st_gid : (gid_t)-1;
    res = fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }
  if (res == 0 && (to_set & FUSE_SET_ATTR_SIZE))
    res = fi != NULL ? ftruncate((int)fi->fh, attr->st_size) : truncate(path, attr->st_size);
  if (res == 0 && (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    struct timespec tv[2] = {{.tv_nsec = UTIME_OMIT}, {.tv_nsec = UTIME_OMIT}};
    if (to_set & FUSE_SET_ATTR_ATIME_NOW) tv[0].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_ATIME) tv[0] = attr->st_atim;
    if (to_set & FUSE_SET_ATTR_MTIME_NOW) tv[1].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_MTIME) tv[1] = attr->st_mtim;
    res = fi != NULL ? futimens((int)fi->fh, tv) : utimensat(AT_FDCWD, path, tv, 0);
  }
  if (res == -1) {
    fuse_reply_err(req, errno);
    return;
  }
  struct stat st;
  if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1) fuse_reply_err(req, errno);
  else fuse_reply_attr(req, &st, timeout());
}

static void sf_readlink(fuse_req_t req, fuse_ino_t ino) {
  cross(OP_READLINK);
  char buf[PATH_MAX + 1];
  ssize_t n = readlinkat(fd_of(ino), "", buf, sizeof buf);
  if (n == -1) {
    fuse_reply_err(req, errno);
  } else if ((size_t)n == sizeof buf) {
    fuse_reply_err(req, ENAMETOOLONG);
  } else {
    buf[n] = '\0';
    fuse_reply_readlink(req, buf);
  }
}

static void sf_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode) {
  cross(OP_MKDIR);
  if (mkdirat(fd_of(parent), name, mode) == -1) fuse_reply_err(req, errno);
  else reply_entry_or_err(req, parent, name);
}

static void sf_symlink(fuse_req_t req, const char *link, fuse_ino_t parent, const char *name) {
  cross(OP_SYMLINK);
  if (symlinkat(link, fd_of(parent), name) == -1) fuse_reply_err(req, errno);
  else reply_entry_or_err(req, parent, name);
}

static void sf_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char *newname) {
  cross(OP_LINK);
  char path[64];
  proc_path(path, sizeof path, fd_of(ino));
  if (linkat(AT_FDCWD, path, fd_of(newparent), newname, AT_SYMLINK_FOLLOW) == -1) fuse_reply_err(req, errno);
  else reply_entry_or_err(req, newparent, newname);
}

static void sf_unlink(fuse_req_t req, fuse_ino_t parent, const char *name) {
  cross(OP_UNLINK);
  fuse_reply_err(req, unlinkat(fd_of(parent), name, 0) == -1 ? errno : 0);
}

static void sf_rmdir(fuse_req_t req, fuse_ino_t parent, const char *name) {
  cross(OP_RMDIR);
  fuse_reply_err(req, unlinkat(fd_of(parent), name, AT_REMOVEDIR) == -1 ? errno : 0);
}

// The flags (RENAME_NOREPLACE, RENAME_EXCHANGE) go through to the source unchanged, so that a
// program relying on them gets the source file system's own answer.
static void sf_rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent,
                      const char *newname, unsigned int flags) {
  cross(OP_RENAME);
  int res = renameat2(fd_of(parent), name, fd_of(newparent), newname, flags);
  fuse_reply_err(req, res == -1 ? errno : 0);
}

static void sf_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  cross(OP_OPEN);
  char path[64];
  proc_path(path, sizeof path, fd_of(ino));
  int fd = open(path, fi->flags & ~O_NOFOLLOW);
  if (fd == -1) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = (uint64_t)fd;
  fi->keep_cache = opt.keep_cache ? 1 : 0;
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

static void sf_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode,
                      struct fuse_file_info *fi) {
  cross(OP_CREATE);
  int fd = openat(fd_of(parent), name, (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
  if (fd == -1) {
    fuse_reply_err(req, errno);
    return;
  }
  struct fuse_entry_param e;
  int err = look_up(parent, name, &e);
  if (err != 0) {
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = (uint64_t)fd;
  fi->keep_cache = opt.keep_cache ? 1 : 0;
  if (fuse_reply_create(req, &e, fi) != 0) close(fd);
}

static void sf_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  (void)ino;
  cross(OP_READ);
  struct fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
  buf.buf[0].flags = FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK;
  buf.buf[0].fd = (int)fi->fh;
  buf.buf[0].pos = off;
  fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

static void sf_write(fuse_req_t req, fuse_ino_t ino, const char *data, size_t size, off_t off,
                     struct fuse_file_info *fi) {
  (void)ino;
  cross(OP_WRITE);
  ssize_t n = pwrite((int)fi->fh, data, size, off);
  if (n == -1) fuse_reply_err(req, errno);
  else fuse_reply_write(req, (size_t)n);
}

// No flush: the kernel asks for one at every close, finds it not implemented the first time and
// stops asking, so that a close costs one request (the release), as a share's close does.
static void sf_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)ino;
  cross(OP_RELEASE);
  close((int)fi->fh);
  fuse_reply_err(req, 0);
}

static void sf_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info *fi) {
  (void)ino;
  cross(OP_FSYNC);
  int res = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  fuse_reply_err(req, res == -1 ? errno : 0);
}

struct dir {
  DIR *stream;
  struct dirent *entry;  // read but not yet given to the kernel
  off_t offset;
  int fails;  // its listing fails after the first reply (fail_listing)
};

// The directory of the descriptor at path (/proc/self/fd/N) is named as fail_listing says.
static int listing_fails(const char *path) {
  if (opt.fail_listing == NULL) return 0;
  char target[PATH_MAX];
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  const char *name = strrchr(target, '/');
  return name != NULL && strcmp(name + 1, opt.fail_listing) == 0;
}

static void sf_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  cross(OP_OPENDIR);
  char path[64];
  proc_path(path, sizeof path, fd_of(ino));
  struct dir *d = calloc(1, sizeof *d);
  if (d == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  d->fails = listing_fails(path);
  int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd == -1 || (d->stream = fdopendir(fd)) == NULL) {
    int err = errno;
    if (fd != -1) close(fd);
    free(d);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = (uint64_t)(uintptr_t)d;
  if (fuse_reply_open(req, fi) != 0) {
    closedir(d->stream);
    free(d);
  }
}

static void sf_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  (void)ino;
  cross(OP_READDIR);
  struct dir *d = (struct dir *)(uintptr_t)fi->fh;
  if (d->fails && off != 0) {
    fuse_reply_err(req, EIO);
    return;
  }
  char *buf = malloc(size);
  if (buf == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (off != d->offset) {
    seekdir(d->stream, off);
    d->entry = NULL;
    d->offset = off;
  }
  size_t used = 0;
  int err = 0;
  for (int given = 0; !d->fails || given < 3; ++given) {
    if (d->entry == NULL) {
      errno = 0;
      d->entry = readdir(d->stream);
      if (d->entry == NULL) {
        err = errno;
        break;
      }
    }
    struct stat st = {.st_ino = d->entry->d_ino, .st_mode = (mode_t)d->entry->d_type << 12};
    size_t n = fuse_add_direntry(req, buf + used, size - used, d->entry->d_name, &st, d->entry->d_off);
    if (n > size - used) break;
    used += n;
    d->offset = d->entry->d_off;
    d->entry = NULL;
  }
  if (err != 0 && used == 0) fuse_reply_err(req, err);
  else fuse_reply_buf(req, buf, used);
  free(buf);
}

static void sf_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  (void)ino;
  cross(OP_RELEASEDIR);
  struct dir *d = (struct dir *)(uintptr_t)fi->fh;
  closedir(d->stream);
  free(d);
  fuse_reply_err(req, 0);
}

static void sf_statfs(fuse_req_t req, fuse_ino_t ino) {
  cross(OP_STATFS);
  struct statvfs st;
  if (fstatvfs(fd_of(ino), &st) == -1) fuse_reply_err(req, errno);
  else fuse_reply_statfs(req, &st);
}

// Permission is the source's own answer for the daemon's identity, which is the identity of the
// programs measured: the mount does not use default_permissions, so access(2) crosses as it
// would to a server.
static void sf_access(fuse_req_t req, fuse_ino_t ino, int mask) {
  cross(OP_ACCESS);
  char path[64];
  proc_path(path, sizeof path, fd_of(ino));
  fuse_reply_err(req, faccessat(AT_FDCWD, path, mask, AT_EACCESS) == -1 ? errno : 0);
}

static const struct fuse_lowlevel_ops ops = {
    .init = sf_init,
    .lookup = sf_lookup,
    .forget = sf_forget,
    .forget_multi = sf_forget_multi,
    .getattr = sf_getattr,
    .setattr = sf_setattr,
    .readlink = sf_readlink,
    .mkdir = sf_mkdir,
    .unlink = sf_unlink,
    .rmdir = sf_rmdir,
    .symlink = sf_symlink,
    .rename = sf_rename,
    .link = sf_link,
    .open = sf_open,
    .read = sf_read,
    .write = sf_write,
    .release = sf_release,
    .fsync = sf_fsync,
    .opendir = sf_opendir,
    .readdir = sf_readdir,
    .releasedir = sf_releasedir,
    .statfs = sf_statfs,
    .access = sf_access,
    .create = sf_create,
};

// --- main ----------------------------------------------------------------------------------------

static void usage(const char *program) {
  fprintf(stderr,
          "usage: %s [-f] [-d] [-o delay=MS,timeout=S,threads=N,keep_cache,stats=FILE,fail_listing=NAME] SOURCE MOUNTPOINT\n"
          "  delay=MS    milliseconds waited before every request (default 1)\n"
          "  timeout=S   seconds a look-up and attributes stay valid in the kernel (default 1)\n"
          "  threads=N   requests answered at once (default 8; 1: one at a time)\n"
          "  keep_cache  keep file data cached from one open to the next (default: dropped)\n"
          "  stats=FILE  write the number of requests of each kind to FILE at the end\n"
          "  fail_listing=NAME  listings of directories named NAME fail with EIO after a few entries\n"
          "ends with: fusermount3 -u MOUNTPOINT\n",
          program);
}

int main(int argc, char *argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &opt, option_spec, take_source) == -1) return 2;
  struct fuse_cmdline_opts cmd;
  if (fuse_parse_cmdline(&args, &cmd) != 0) return 2;
  if (cmd.show_help || cmd.show_version || opt.source == NULL || cmd.mountpoint == NULL) {
    usage(argv[0]);
    if (cmd.show_help) fuse_cmdline_help();
    return cmd.show_help || cmd.show_version ? 0 : 2;
  }
  if (opt.delay_ms < 0 || opt.timeout < 0 || opt.threads < 1) {
    fprintf(stderr, "%s: delay and timeout cannot be negative, threads must be 1 or more\n", argv[0]);
    return 2;
  }

  // A 1 ms delay means 1 ms: the default timer slack of 50 us would add 5 % to every request.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Every inode the kernel knows holds a descriptor here.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  root.fd = open(opt.source, O_PATH | O_DIRECTORY);
  if (root.fd == -1) {
    perror(opt.source);
    return 1;
  }
  root.nlookup = 2;

  char fsname[PATH_MAX + 16];
  snprintf(fsname, sizeof fsname, "-ofsname=slowfs:%s", opt.source);
  fuse_opt_add_arg(&args, fsname);
  fuse_opt_add_arg(&args, "-osubtype=slowfs");

  int status = 1;
  struct fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, NULL);
  if (se == NULL) goto out_args;
  if (fuse_set_signal_handlers(se) != 0) goto out_session;
  if (fuse_session_mount(se, cmd.mountpoint) != 0) goto out_signals;
  fuse_daemonize(cmd.foreground);
  if (opt.threads == 1) {
    status = fuse_session_loop(se) != 0 ? 1 : 0;
  } else {
    struct fuse_loop_config *loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, (unsigned)opt.threads);
    fuse_loop_cfg_set_idle_threads(loop, (unsigned)opt.threads);
    status = fuse_session_loop_mt(se, loop) != 0 ? 1 : 0;
    fuse_loop_cfg_destroy(loop);
  }
  fuse_session_unmount(se);
  write_stats();
out_signals:
  fuse_remove_signal_handlers(se);
out_session:
  fuse_session_destroy(se);
out_args:
  free(cmd.mountpoint);
  fuse_opt_free_args(&args);
  return status;
}

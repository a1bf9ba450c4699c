// Runs a command where io_uring is refused, as a container's system-call filter or
// kernel.io_uring_disabled refuses it: a seccomp filter makes io_uring_setup fail (ENOSYS by
// default, as on a kernel without io_uring; "--errno N" for another error) or, with "--enter",
// lets the ring be made and refuses io_uring_enter (EPERM unless told), so that a submission is
// what fails. The filter holds for the command and everything it starts.
//
//   without_io_uring [--enter] [--errno N] COMMAND [ARGUMENT...]
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int first = 1;
  bool enter = false;
  long error = -1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (strcmp(argv[first], "--enter") == 0) {
      enter = true;
    } else if (strcmp(argv[first], "--errno") == 0 && first + 1 < argc) {
      error = strtol(argv[++first], nullptr, 10);
    } else {
      break;
    }
  }
  if (first >= argc) {
    fprintf(stderr, "usage: without_io_uring [--enter] [--errno N] COMMAND [ARGUMENT...]\n");
    return 2;
  }
  if (error < 0) error = enter ? EPERM : ENOSYS;
  const unsigned call = enter ? __NR_io_uring_enter : __NR_io_uring_setup;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without privileges a filter needs no_new_privs; root keeps set-user-ID helpers (fusermount3)
  // working by not asking for it.
  if (geteuid() != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    perror("without_io_uring: no_new_privs");
    return 126;
  }
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("without_io_uring: seccomp");
    return 126;
  }
  execvp(argv[first], argv + first);
  perror("without_io_uring: exec");
  return 127;
}

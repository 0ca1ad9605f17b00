#include "services/console/blanking.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <string_view>

namespace {

// console_codes(4): ESC [ 13 ] unblanks the screen and restarts the blank timer.
constexpr std::string_view UNBLANK = "\x1b[13]";

struct BlankingState {
    bool virtual_console = false;
};

BlankingState blanking;

// A character device that answers the keyboard-type request only the kernel's virtual
// consoles know: a pseudo-terminal or a serial line with TERM=linux does not.
bool is_virtual_console(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    char keyboard_type = 0;
    return ioctl(fd, KDGKBTYPE, &keyboard_type) == 0;
}

}  // namespace

void blanking_start(int screen_fd) {
    blanking.virtual_console = is_virtual_console(screen_fd);
}

void blanking_after_frame(Frame& frame) {
    if (blanking.virtual_console && frame.size != 0) frame_append(frame, UNBLANK);
}

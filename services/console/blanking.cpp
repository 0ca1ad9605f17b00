#include "services/console/blanking.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "services/blank_interval.h"

namespace {

// The interval in force, in seconds, as the kernel shows it (read-only).
constexpr const char* BLANK_INTERVAL_FILE = "/sys/module/kernel/parameters/consoleblank";

struct BlankingState {
    bool managed = false;  // a virtual console whose interval is known
    int minutes_at_start = BLANK_OFF;
    bool turned_off = false;
    bool ever_turned_off = false;
    char device[64] = {};  // the console's device, empty when it has no name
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

bool read_blank_seconds(long& seconds) {
    const int fd = open(BLANK_INTERVAL_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 0) return false;
    return parse_blank_seconds(std::string_view(text, static_cast<std::size_t>(got)), seconds);
}

}  // namespace

void blanking_start(int screen_fd) {
    blanking = BlankingState{};
    // An interval that cannot be read could not be put back: blanking is left alone.
    long seconds = 0;
    if (!is_virtual_console(screen_fd) || !read_blank_seconds(seconds)) return;
    blanking.managed = true;
    blanking.minutes_at_start = blank_minutes_for(seconds);
    if (ttyname_r(screen_fd, blanking.device, sizeof blanking.device) != 0)
        blanking.device[0] = '\0';
}

void blanking_before_frame(Frame& frame) {
    if (!blanking.managed || blanking.turned_off) return;
    frame_append(frame, blank_interval_escape(BLANK_OFF));
    blanking.turned_off = true;
    blanking.ever_turned_off = true;
}

void blanking_at_end(Frame& frame) {
    if (!blanking.turned_off) return;
    frame_append(frame, blank_interval_escape(blanking.minutes_at_start));
    blanking.turned_off = false;
}

void blanking_put_back_through_device() {
    if (!blanking.managed || !blanking.ever_turned_off || blanking.device[0] == '\0') return;
    const int fd = open(blanking.device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const std::string_view escape = blank_interval_escape(blanking.minutes_at_start);
    [[maybe_unused]] const ssize_t written = write(fd, escape.data(), escape.size());
    close(fd);
}

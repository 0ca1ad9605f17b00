// Program start: the services take note of the console, then the banner runs until it
// ends the process.
#include "banner/banner_cycle.h"
#include "services/text_screen.h"

int main() {
    start_text_screen();
    run_banner();
}

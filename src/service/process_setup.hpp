#pragma once

namespace orvo {

// Opens each closed standard stream on the null device and ignores SIGPIPE, so
// that writing to a closed pipe is a write error, not the end of the process.
void prepare_process();

// Makes an uncaught exception end the process like a broken invariant.
void install_failure_report();

}  // namespace orvo

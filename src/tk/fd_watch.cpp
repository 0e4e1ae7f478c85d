/*
 * Keeps a descriptor registered with Tcl's event loop for the object's lifetime and passes
 * readiness to the callback as two flags, with the object's address as the handler's client data.
 */
#include "tk/fd_watch.h"

#include <tcl.h>

#include <utility>

namespace ardyx::tk {

FdWatch::FdWatch(int fd, Ready on_ready) : fd_(fd), on_ready_(std::move(on_ready)) {
  Tcl_CreateFileHandler(fd_, TCL_READABLE, &FdWatch::dispatch, this);
}

FdWatch::~FdWatch() { Tcl_DeleteFileHandler(fd_); }

void FdWatch::set_writable(bool writable) {
  if (writable == writable_) return;
  writable_ = writable;
  // Creating it again for the same descriptor replaces the mask.
  Tcl_CreateFileHandler(fd_, TCL_READABLE | (writable ? TCL_WRITABLE : 0), &FdWatch::dispatch,
                        this);
}

void FdWatch::dispatch(void* client_data, int mask) {
  auto* self = static_cast<FdWatch*>(client_data);
  // Calling an empty std::function would throw into Tcl's C code.
  if (self->on_ready_) self->on_ready_((mask & TCL_READABLE) != 0, (mask & TCL_WRITABLE) != 0);
}

}  // namespace ardyx::tk

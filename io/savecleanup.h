#pragma once

/// Temporary files of saves in progress, for a signal handler to remove.
///
/// A save writes a temporary file beside its target and renames it over the
/// target at the end. A program ended by a signal in between would leave
/// the temporary file behind; its handler calls
/// `RemoveTemporaryFilesNow()` before it ends.
namespace imageio {

/// Removes the temporary file of every save in progress. Safe to call from
/// a signal handler (it only reads fixed buffers and calls unlink). A save
/// in progress on another thread then fails, or its rename does.
void RemoveTemporaryFilesNow() noexcept;

namespace detail {

/// Records `path` as a temporary file being written; returns its slot, or
/// -1 when every slot is taken (the file is then not removed by a signal).
/// The caller blocks the terminating signals from before the file is
/// created until this returns, so that no moment leaves it unrecorded.
int RememberTemporaryFile(const char* path) noexcept;

/// Forgets the file of `slot` (from RememberTemporaryFile; -1 is ignored).
void ForgetTemporaryFile(int slot) noexcept;

}  // namespace detail
}  // namespace imageio

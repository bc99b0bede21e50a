#pragma once

// Magick++ for the io library's own sources only; never included by a
// public header. <cassert> first: Magick++'s headers use assert without
// including it, which breaks debug builds.
#include <cassert>
// (kept apart so that sorting the includes cannot move it)
#include <Magick++.h>

#include <exception>
#include <string>

namespace imageio::detail {

/// Initialises the image library once per process, with our security policy
/// and resource limits.
void EnsureMagick();

/// The reason in an exception from the image library, without the program
/// name prefix and the source location suffix it carries.
std::string MagickReason(const std::exception& error);

/// Coders this program reads and writes; every other coder is refused.
extern const char* const kAllowedCoders;

}  // namespace imageio::detail

#pragma once
// The process's allocator settings, made once by the outermost layer before any work.
namespace sonavell {

// glibc's malloc raises its mmap threshold to the size of each mapped block freed (up to 32 MiB): after
// FFmpeg's MP4 index or one of the detector's buffers is freed, every later block below that size comes
// from the heap, whose freed middle is never given back, and the speed search's buffers pile up there
// (about 7 MB more at the peak of a blind search of an hour-long MP4). This pins the threshold at its
// default, so a block of 128 KiB or more is always mapped alone and unmapped when freed. Nothing elsewhere.
void keepLargeBlocksMapped();

}  // namespace sonavell

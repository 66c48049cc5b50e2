#pragma once
// The process's allocator settings, made once by the outermost layer before any work.
namespace sonavell {

// glibc's malloc raises its mmap threshold to the size of each mapped block freed (up to 32 MiB), and its
// trim threshold to twice that: once FFmpeg's MP4 index or one of the blind detector's multi-megabyte
// buffers is freed, their successors come from the heap, whose freed space then stays with the process
// (7 MB more at the peak of a blind search of an hour-long MP4). This fixes the mmap threshold at 4 MiB,
// which stops both from growing: a block of 4 MiB or more is mapped alone and unmapped when freed, smaller
// ones (the hot paths' buffers) still come from the heap.
void keepLargeBlocksMapped();

}  // namespace sonavell

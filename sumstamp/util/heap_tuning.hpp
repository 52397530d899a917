// Process-wide heap settings for a run of sumstamp over a large ELF image.
#pragma once

namespace sumstamp {

// LIEF copies an image several times while it parses it, so a run touches
// about four times the image's size of fresh memory. Called once at the start
// of the program, before the image is read, this makes that memory cheaper
// to come by (see the definition). Does nothing outside the GNU C library.
void tune_heap_for_large_images();

}  // namespace sumstamp

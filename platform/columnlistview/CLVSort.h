// The list's sort: a stable merge sort that never trusts its comparator. Callers' comparators
// may be inconsistent (a < b and b < a at once, as a comparison of mixed attribute types is);
// every step only ever picks one element of a bounded run, so the result is always a
// permutation of the input and nothing is read or written outside it.
#ifndef PLATFORM_COLUMNLISTVIEW_CLVSORT_H
#define PLATFORM_COLUMNLISTVIEW_CLVSORT_H

#include <stddef.h>

#include <new>
#include <vector>

namespace platform {

// Sorts `items[0 .. count)` so that `compare(a, b) < 0` puts a first; equal elements keep their
// order. `compare` returns an int like strcmp. Returns false (items untouched) when no room for
// the work buffer could be had.
template <typename T, typename Compare>
bool StableMergeSort(T* items, size_t count, Compare compare) {
  const size_t RUN = 16;
  if (count < 2) return true;
  // Short runs by insertion: an element moves left only past strictly greater ones.
  for (size_t start = 0; start < count; start += RUN) {
    size_t end = start + RUN < count ? start + RUN : count;
    for (size_t i = start + 1; i < end; i++) {
      T value = items[i];
      size_t j = i;
      while (j > start && compare(value, items[j - 1]) < 0) {
        items[j] = items[j - 1];
        j--;
      }
      items[j] = value;
    }
  }
  if (count <= RUN) return true;

  T* buffer = new (std::nothrow) T[count];
  if (buffer == NULL) return false;
  T* from = items;
  T* to = buffer;
  for (size_t width = RUN; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      size_t mid = left + width < count ? left + width : count;
      size_t right = mid + width < count ? mid + width : count;
      size_t i = left, j = mid, k = left;
      // Runs already in order need no merge, which keeps re-sorting a sorted list cheap.
      if (mid < right && compare(from[mid], from[mid - 1]) < 0) {
        while (i < mid && j < right) {
          // Take from the right run only when strictly smaller: stability.
          if (compare(from[j], from[i]) < 0)
            to[k++] = from[j++];
          else
            to[k++] = from[i++];
        }
      }
      while (i < mid) to[k++] = from[i++];
      while (j < right) to[k++] = from[j++];
    }
    T* swap = from;
    from = to;
    to = swap;
  }
  if (from != items)
    for (size_t i = 0; i < count; i++) items[i] = from[i];
  delete[] buffer;
  return true;
}

}  // namespace platform

#endif

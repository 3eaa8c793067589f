#pragma once
// moodycamel's single-producer single-consumer queues (ReaderWriterQueue and its
// circular buffer), included through here so that ThreadSanitizer sees their ordering.
// They publish elements with plain fences, which ThreadSanitizer does not model; the
// library annotates those fences only when the compiler offers __has_feature, which
// GCC does not, so the annotations are switched on here for GCC's -fsanitize=thread.

#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
namespace moodycamel {
inline int ae_tsan_global;
}
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif

#include <readerwriterqueue/readerwritercircularbuffer.h>
#include <readerwriterqueue/readerwriterqueue.h>

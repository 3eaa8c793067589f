#pragma once
// Module initialisers run once, guarded, however many threads ask at the same time.
// Each module keeps one OnceInit next to its init function:
//   void initDiskioModule() { static core::OnceInit once; once.run([] { ... }); }

#include <mutex>

namespace core {

class OnceInit {
 public:
  template <class F>
  void run(F&& f) {
    std::call_once(flag_, std::forward<F>(f));
  }

 private:
  std::once_flag flag_;
};

}  // namespace core

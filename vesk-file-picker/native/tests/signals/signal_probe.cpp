// Test-only JNI library: reads the process's signal dispositions, so that a
// test running in a real virtual machine can check that the library under test
// left every one of them as it found it. Never staged.
#include <dlfcn.h>
#include <jni.h>
#include <signal.h>
#include <string.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(unsigned long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

// One signal's disposition as tab-separated fields: name, handler ("default",
// "ignore" or its address), the object file holding the handler (empty when
// none or unknown), flags, blocked mask.
std::string describe(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  std::string name = abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
  struct sigaction action {};
  if (sigaction(sig, nullptr, &action) != 0) return name + "\tunreadable\t\t\t";

  std::string handler;
  std::string file;
  void* address = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                                       : reinterpret_cast<void*>(action.sa_handler);
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL) {
    handler = "default";
  } else if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) {
    handler = "ignore";
  } else {
    handler = hex(reinterpret_cast<std::uintptr_t>(address));
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) file = info.dli_fname;
  }
  std::uint64_t mask = 0;
  for (int s = 1; s <= SIGRTMAX && s <= 64; ++s) {
    if (sigismember(&action.sa_mask, s) == 1) mask |= std::uint64_t{1} << (s - 1);
  }
  return name + "\t" + handler + "\t" + file + "\t" + hex(static_cast<unsigned>(action.sa_flags)) + "\t" + hex(mask);
}

}  // namespace

extern "C" {

// One element per signal, 1 to SIGRTMAX (see describe).
JNIEXPORT jobjectArray JNICALL Java_com_tarnovel_vesk_testing_SignalDispositions_readNative(JNIEnv* env, jclass) {
  std::vector<std::string> lines;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) lines.push_back(describe(sig));

  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray result = env->NewObjectArray(static_cast<jsize>(lines.size()), string_class, nullptr);
  if (result == nullptr) return nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    jstring line = env->NewStringUTF(lines[i].c_str());
    if (line == nullptr) return nullptr;
    env->SetObjectArrayElement(result, static_cast<jsize>(i), line);
    env->DeleteLocalRef(line);
  }
  return result;
}

}  // extern "C"

/* Machine-dependent JNI types and linkage for 64-bit Windows, for cross
   builds that take jni.h from a host JDK of another platform. */
#ifndef VESK_JNI_MD_WINDOWS_H
#define VESK_JNI_MD_WINDOWS_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint; /* 32 bits on Windows */
typedef long long jlong;
typedef signed char jbyte;

#endif

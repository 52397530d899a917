#!/usr/bin/env bash
# Builds SoftHSM2's PKCS#11 module as a 64-bit Windows DLL (softhsm2.dll) from
# Debian's own softhsm2 source package with the mingw-w64 cross compiler, for
# the Windows tests of signing with a key in a token: the Windows programs
# under wine load the DLL as the Linux tests load Debian's libsofthsm2.so.
# Both keep tokens in the same files, so a token made with the Linux
# softhsm2-util serves the DLL too. Linked statically against the mingw
# libcrypto of scripts/build-openssl-mingw.sh, libstdc++, libgcc and
# winpthread: the DLL imports Windows' own DLLs only. File object store only
# (no SQLite backend), no GOST (OpenSSL 3 has no GOST engine). Cached in
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/softhsm2-<source version>-mingw-gcc<compiler version>/
# and reused while it is there, without any download; the link
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/softhsm2-mingw
# points at the one in use. Needs the packages of
# `scripts/install-deps.sh windows`. Prints the path of the DLL.
#
# The DLL reads its configuration from the file SOFTHSM2_CONF names (under
# wine a Linux path works: it is a path on drive Z:, the current one); it logs
# to the Windows event log, not to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/mingw-cache.sh
. scripts/mingw-cache.sh
mingw_start build-softhsm-mingw
dll=softhsm2.dll
mingw_use_cached 'softhsm2-*' softhsm2-mingw "$dll" "$dll"

openssl=$(scripts/build-openssl-mingw.sh)
work=$(mktemp -d "${TMPDIR:-/tmp}/softhsm-mingw.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The mirrors serve softhsm2's .dsc and upstream tarball but not its Debian
# part; Debian's patches only switch tests off and fix ENGINE_finish() after
# OpenSSL's own cleanup, which engine.patch below does too.
version=$(scripts/fetch-debian-source.sh --upstream-if-incomplete softhsm2 "$work")
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'softhsm*' | head -1)
target="$cache/softhsm2-$version-mingw-gcc$gcc_version"

# build.patch: the CMake build knows Windows only for MSVC. It needs the
# syslog.h stand-in of src/lib/win32 on the include path and its syslog.cpp
# and setenv.cpp built in, and a static libcrypto needs ws2_32 and crypt32.
cat >"$work/build.patch" <<'PATCH'
--- a/CMakeLists.txt
+++ b/CMakeLists.txt
@@ -94,6 +94,10 @@
 
 # config.h include path
 include_directories(${CMAKE_BINARY_DIR})
+if(WIN32)
+    # syslog.h and setenv.h stand-ins of the Windows port
+    include_directories(${CMAKE_SOURCE_DIR}/src/lib/win32)
+endif()
 
 add_subdirectory(src)
 
--- a/modules/CompilerOptions.cmake
+++ b/modules/CompilerOptions.cmake
@@ -279,6 +279,10 @@
 
     set(CRYPTO_INCLUDES ${OPENSSL_INCLUDE_DIR})
     set(CRYPTO_LIBS ${OPENSSL_LIBRARIES})
+    if(WIN32)
+        # A static libcrypto for Windows needs the system libraries it calls.
+        list(APPEND CRYPTO_LIBS ws2_32 crypt32)
+    endif()
     message(STATUS "OpenSSL: Found version ${OPENSSL_VERSION}")
     message(STATUS "OpenSSL: Includes: ${CRYPTO_INCLUDES}")
     message(STATUS "OpenSSL: Libs: ${CRYPTO_LIBS}")
--- a/src/lib/common/CMakeLists.txt
+++ b/src/lib/common/CMakeLists.txt
@@ -13,6 +13,11 @@
             osmutex.cpp
             SimpleConfigLoader.cpp
             )
+if(WIN32)
+    list(APPEND SOURCES ${PROJECT_SOURCE_DIR}/../win32/syslog.cpp
+                        ${PROJECT_SOURCE_DIR}/../win32/setenv.cpp
+                        )
+endif()
 
 include_directories(${INCLUDE_DIRS})
 
PATCH
# engine.patch: the rdrand ENGINE must not be finished after OpenSSL's own
# atexit cleanup (a fix of the same bug as Debian's patch for #960663);
# skipped when the source carries a fix of its own.
cat >"$work/engine.patch" <<'PATCH'
--- a/src/lib/crypto/OSSLCryptoFactory.cpp
+++ b/src/lib/crypto/OSSLCryptoFactory.cpp
@@ -226,20 +226,34 @@
 // Destructor
 OSSLCryptoFactory::~OSSLCryptoFactory()
 {
-#ifdef WITH_GOST
-	// Finish the GOST engine
-	if (eg != NULL)
+	bool ossl_shutdown = false;
+
+#if OPENSSL_VERSION_NUMBER >= 0x10100000L
+	// OpenSSL 1.1.0 and later run OPENSSL_cleanup() from an atexit()
+	// handler; once it has run the engines are gone already, and
+	// finishing them again would use freed memory. OpenSSL can not be
+	// initialised again after its cleanup, which tells that case.
+	(void)ERR_set_mark();
+	ossl_shutdown = !OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_RDRAND, NULL);
+	(void)ERR_pop_to_mark();
+#endif
+	if (!ossl_shutdown)
 	{
-		ENGINE_finish(eg);
-		ENGINE_free(eg);
-		eg = NULL;
-	}
+#ifdef WITH_GOST
+		// Finish the GOST engine
+		if (eg != NULL)
+		{
+			ENGINE_finish(eg);
+			ENGINE_free(eg);
+			eg = NULL;
+		}
 #endif
 
-	// Finish the rd_rand engine
-	ENGINE_finish(rdrand_engine);
-	ENGINE_free(rdrand_engine);
-	rdrand_engine = NULL;
+		// Finish the rd_rand engine
+		ENGINE_finish(rdrand_engine);
+		ENGINE_free(rdrand_engine);
+		rdrand_engine = NULL;
+	}
 
 	// Destroy the one-and-only RNG
 	delete rng;
PATCH
(
  cd "$source_dir"
  patch -s -p1 -N <"$work/build.patch" >&2
  if patch -s -p1 -N --dry-run <"$work/engine.patch" >/dev/null 2>&1; then
    patch -s -p1 -N <"$work/engine.patch" >&2
  elif ! patch -s -p1 -N -R --dry-run <"$work/engine.patch" >/dev/null 2>&1; then
    echo "build-softhsm-mingw: engine.patch does not apply to $version; taking its own ENGINE fix" >&2
  fi
)

echo "build-softhsm-mingw: building softhsm2 $version with $compiler $gcc_version" >&2
# The kit's toolchain file links programs statically; the DLL too.
static="-static -static-libgcc -static-libstdc++"
# The configure step runs small OpenSSL test programs (try_run), which a
# cross build can not; their results for OpenSSL 3 are given instead:
# P-256/384/521, Ed25519, Ed448 and RFC 3394/5649 key wrap are all there.
# They are still compiled and linked against the libcrypto, which checks it.
cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DKIT_OPENSSL_MINGW_ROOT="$openssl" -DCMAKE_BUILD_TYPE=Release \
  -DWITH_CRYPTO_BACKEND=openssl -DWITH_OBJECTSTORE_BACKEND_DB=OFF -DWITH_MIGRATE=OFF \
  -DENABLE_ECC=ON -DENABLE_EDDSA=ON -DENABLE_GOST=OFF -DENABLE_FIPS=OFF -DENABLE_P11_KIT=OFF \
  -DDISABLE_NON_PAGED_MEMORY=ON -DBUILD_TESTS=OFF -DCMAKE_C_FLAGS=-w -DCMAKE_CXX_FLAGS=-w \
  -DRUN_ECC=0 -DRUN_ED25519=0 -DRUN_ED448=0 -DRUN_AES_KEY_WRAP=0 -DRUN_AES_KEY_WRAP_PAD=0 \
  -DCMAKE_SHARED_LINKER_FLAGS="$static" >&2
make -s -C "$work/build" -j"$(nproc)" softhsm2 >&2

out="$work/out"
mkdir -p "$out"
cp "$work/build/src/lib/libsofthsm2.dll" "$out/$dll"
"$prefix-strip" "$out/$dll"
# Nothing but the DLLs every Windows brings.
scripts/check-windows-imports.sh "$out/$dll" >&2
{
  echo "softhsm2 $version"
  echo "openssl $(sed -n 's/^# *define OPENSSL_FULL_VERSION_STR "\(.*\)"/\1/p' "$openssl/include/openssl/opensslv.h") (static)"
  echo "$compiler $gcc_version"
} >"$out/build-info.txt"
rm -rf "$target"
mv "$out" "$target"
mingw_use "$target" softhsm2-mingw "$dll"

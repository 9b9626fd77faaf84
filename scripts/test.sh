#!/usr/bin/env bash
# Every check of the project: formatting, the target image, the host tests, and the host tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== target build"
cmake --preset firmware >/dev/null
cmake --build --preset firmware

echo "== host build and tests"
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

echo "== host tests under ASan and UBSan"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan
ctest --preset host-asan

# Sourced by the test scripts that run other programs: need_tools TOOL... exits 77 (a skip for
# CTest) when one of them is missing, except under CI, where a missing tool fails the test.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed" >&2
      [[ -n ${CI:-} ]] && exit 1
      exit 77
    fi
  done
}

# Whether this host runs 32-bit x86 programs, and what to say when it does
# not; setup.sh and native-check.sh ask. Sourced:  host_runs_ia32 DIR  (the
# probe is written in DIR: /tmp may forbid running files), host_ia32_message.
# KESTRAV_SIMULATE_NO_IA32=1 makes the check answer "no" on any host; it is
# only there to test the scripts' path for such hosts.

host_runs_ia32() {
  [ "${KESTRAV_SIMULATE_NO_IA32:-0}" = 1 ] && return 1
  # A whole 32-bit x86 program, 96 bytes, that exits with code 42 through
  # int 0x80.
  local probe=$1/.ia32-probe rc=0
  mkdir -p "$1"
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' >>"$probe"
  printf '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08' >>"$probe"
  printf '\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00' >>"$probe"
  printf '\x00\x10\x00\x00\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >>"$probe"
  chmod +x "$probe"
  timeout 10 "$probe" >/dev/null 2>&1 || rc=$?
  rm -f "$probe"
  [ "$rc" = 42 ]
}

host_ia32_message() {
  cat <<'MSG'
This host cannot run 32-bit x86 programs: its kernel refuses them (it was
built or started without IA-32 emulation, or the processor is not x86).
Wine needs them to run the game, the engine and every test that starts
them, so none of those can run here. What still works on this host: setup,
the build of every binary, the binary check and the native check (but for
its 32-bit part, the script machine's tests and fuzz targets).
To run everything, use another x86-64 machine, or a kernel with IA-32
emulation enabled (CONFIG_IA32_EMULATION=y, and no ia32_emulation=0 on the
kernel command line). Emulating 32-bit code instead is too slow for Wine.
MSG
}

#!/usr/bin/env bash
# The page counter's benchmark, one step of scripts/bench.sh: against the server CUPS_SERVER names (a private
# one of bench.sh), JOBS held jobs of a mix of formats (4 in 11 PDF, 3 text, 2 PostScript without
# structuring comments, 1 JPEG, 1 PNG) that the server has no page total for, timed until every job is listed
# with its pages, counting side by side as the program does and one at a time; against `xargs -P` of the
# page-count helper itself on the same documents (no server, no sandbox: the floor); and one good PDF job
# queued behind five whose PostScript never ends, listed with them or arriving while one is counted.
# PQV_COUNT_CPUS (a taskset list such as 0-5) runs the program and xargs on those CPUs alone, and
# PQV_COUNT_QUICK=1 measures only side by side against xargs (no serial run, no looping jobs).
#
#   bench-count.sh BUILD_DIR OUT_DIR JOBS        writes OUT_DIR/count-*.json
set -euo pipefail
[ $# -eq 3 ] || {
  echo "usage: $0 BUILD_DIR OUT_DIR JOBS" >&2
  exit 2
}
build="$(cd "$1" && pwd)"
out="$2"
jobs="$3"
: "${CUPS_SERVER:?CUPS_SERVER must name the private server}"
ppd=/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd
helper="$build/winapi/cups/printqueue-pagecount"
docs="$out/count-documents"
rm -rf "$docs"
mkdir -p "$docs/work"

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$docs/three.pdf" -c "3 { showpage } repeat"
seq -f 'Line %g of the job' 150 >"$docs/three.txt"
printf '%%!PS\n6 { showpage } repeat\n' >"$docs/six.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -r20 -sDEVICE=jpeg -sOutputFile="$docs/one.jpg" \
  -c "newpath 72 72 moveto 300 300 lineto stroke showpage"
gs -q -dSAFER -dBATCH -dNOPAUSE -r20 -sDEVICE=png16m -sOutputFile="$docs/one.png" \
  -c "newpath 72 72 moveto 300 300 lineto stroke showpage"
printf '%%!PS\n{} loop\n' >"$docs/loop.ps"
mix=(three.pdf three.txt six.ps three.pdf three.txt one.jpg three.pdf six.ps three.txt three.pdf one.png)
declare -A format=([three.pdf]=application/pdf [three.txt]=text/plain [six.ps]=application/postscript
  [one.jpg]=image/jpeg [one.png]=image/png)
on_cpus=()
[ -z "${PQV_COUNT_CPUS:-}" ] || on_cpus=(taskset -c "$PQV_COUNT_CPUS")

lpadmin -p pqv-count -E -v file:///dev/null -P "$ppd" 2>/dev/null
lpadmin -p pqv-behind -E -v file:///dev/null -P "$ppd" 2>/dev/null
lpadmin -p pqv-late -E -v file:///dev/null -P "$ppd" 2>/dev/null
: >"$docs/helper-arguments"
for ((i = 0; i < jobs; i++)); do
  document="${mix[i % ${#mix[@]}]}"
  lp -d pqv-count -H hold -t "count $i" "$docs/$document" >/dev/null
  printf '%s\0' "--format=${format[$document]}" "--ppd=$ppd" -- "$docs/$document" >>"$docs/helper-arguments"
done
for _ in 1 2 3 4 5; do
  lp -d pqv-behind -H hold -t looping "$docs/loop.ps" >/dev/null
  lp -d pqv-late -H hold -t looping "$docs/loop.ps" >/dev/null
done
good="$(lp -d pqv-behind -H hold -t good "$docs/three.pdf" | sed -n 's/^request id is pqv-behind-\([0-9]*\).*/\1/p')"

"${on_cpus[@]}" "$build/bench/bench_count" listed pqv-count >"$out/count-parallel.json"
[ -n "${PQV_COUNT_QUICK:-}" ] || "$build/bench/bench_count" listed pqv-count --serial >"$out/count-serial.json"

processes="$("${on_cpus[@]}" nproc)"
started="$(date +%s%N)"
(cd "$docs/work" && "${on_cpus[@]}" xargs -0 -P "$processes" -n 4 "$helper" <"$docs/helper-arguments" >/dev/null 2>&1)
ended="$(date +%s%N)"
printf '{"jobs": %d, "processes": %d, "xargs_ms": %.1f}\n' "$jobs" "$processes" \
  "$(awk -v a="$started" -v b="$ended" 'BEGIN { print (b - a) / 1e6 }')" >"$out/count-xargs.json"

if [ -n "${PQV_COUNT_QUICK:-}" ]; then
  cancel -a pqv-count pqv-behind pqv-late
  exit 0
fi
"$build/bench/bench_count" behind pqv-behind "$good" >"$out/count-behind.json"
"$build/bench/bench_count" behind pqv-behind "$good" --serial >"$out/count-behind-serial.json"
# One count at a time, the good job submitted once a looping one is being counted: it waits for that one
# to reach its limit, and for no other.
"$build/bench/bench_count" late pqv-late "$docs/three.pdf" --serial >"$out/count-late-serial.json"
cancel -a pqv-count pqv-behind pqv-late

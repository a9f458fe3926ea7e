#!/usr/bin/env bash
# The standard sample printers and held jobs of a private CUPS server (see cups-server.sh fixtures):
#
#   Office_Laser        held PDF (3 pages), PostScript (2 pages, and 4 declared at the end), a PDF whose
#                       submitter told the server 7 pages, a damaged PDF, plain text; users alice, bob,
#                       carol, dave, erin
#   Büro-Drucker_ü      UTF-8 name and description with quotes and ';', a held PDF (5 pages) by jürgen
#   Semi;colon          a ';' in the name, no jobs
#   P127…               a 127-byte name, one held PostScript job (1 page)
#   Empty_Queue         no jobs
#   Forwarding          a queue forwarding to printer Shared of a second private server (a remote queue)
#
# It writes DIR/fixtures/pages: one line per job, "job-id<TAB>pages", the page count the listing must show.
set -euo pipefail

root="$1"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck disable=SC1091
. "$root/env"
export LC_ALL=C
work="$root/fixtures"
mkdir -p "$work"
: >"$work/pages"

# A one-page PDF written by hand, then made valid (offsets, cross-reference table) by qpdf.
one_page_pdf() {
  printf '%s\n' '%PDF-1.4' \
    '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
    '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
    '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >> endobj' \
    '4 0 obj << /Length 0 >> stream' '' 'endstream endobj' \
    'trailer << /Root 1 0 R /Size 5 >>' '%%EOF' >"$work/raw.pdf"
  qpdf "$work/raw.pdf" "$1" 2>/dev/null || [ $? -eq 3 ] # 3: written, with warnings about the repairs
}

# A PDF of N pages.
pdf_of() {
  local pages="$1" out="$2" range
  range="$(printf '1%.0s,' $(seq "$pages"))"
  qpdf --empty --pages "$work/one.pdf" "${range%,}" -- "$out"
}

# PostScript with N %%Page: comments; declared "header" (%%Pages: N up front) or "atend" (in the trailer).
postscript_of() {
  local pages="$1" declared="$2" out="$3" i
  {
    echo '%!PS-Adobe-3.0'
    if [ "$declared" = header ]; then echo "%%Pages: $pages"; else echo '%%Pages: (atend)'; fi
    echo '%%EndComments'
    for i in $(seq "$pages"); do
      echo "%%Page: $i $i"
      echo "/Helvetica findfont 24 scalefont setfont 72 720 moveto (Page $i) show showpage"
    done
    echo '%%Trailer'
    if [ "$declared" = atend ]; then echo "%%Pages: $pages"; fi
    echo '%%EOF'
  } >"$out"
}

# Holds a job with lp as the given user; records its id and the page count to expect.
held_job() {
  local printer="$1" user="$2" title="$3" file="$4" pages="$5"
  shift 5
  local answer id
  answer="$(CUPS_USER="$user" lp -d "$printer" -U "$user" -H hold -t "$title" "$@" "$file")"
  id="${answer##*-}"
  id="${id%% *}"
  printf '%s\t%s\n' "$id" "$pages" >>"$work/pages"
}

# Holds a job through IPP with job-impressions, the page total that only a submitting client can tell.
held_job_with_pages() {
  local printer="$1" user="$2" title="$3" file="$4" format="$5" pages="$6"
  local socket uri id
  socket="${CUPS_SERVER//\//%2F}"
  uri="ipp://$socket/printers/$printer"
  cat >"$work/held-with-pages.test" <<'EOF'
{
  NAME "Hold a job that carries its page total"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR name job-name $title
  ATTR mimeMediaType document-format $format
  GROUP job-attributes-tag
  ATTR keyword job-hold-until indefinite
  ATTR integer job-impressions $pages
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
}
EOF
  id="$(CUPS_USER="$user" ipptool -tv -d user="$user" -d title="$title" -d format="$format" -d pages="$pages" \
    -f "$file" "$uri" "$work/held-with-pages.test" | sed -n 's/^ *job-id (integer) = //p' | head -n1)"
  [ -n "$id" ] || { echo "cups-fixtures.sh: could not hold a job on $printer" >&2; exit 1; }
  printf '%s\t%s\n' "$id" "$pages" >>"$work/pages"
}

one_page_pdf "$work/one.pdf"
pdf_of 3 "$work/three.pdf"
pdf_of 5 "$work/five.pdf"
postscript_of 2 header "$work/two.ps"
postscript_of 4 atend "$work/four-atend.ps"
postscript_of 1 header "$work/one.ps"
head -c 700 "$work/three.pdf" >"$work/damaged.pdf"
printf 'Plain text has no pages we can count.\n' >"$work/notes.txt"

long_name="P$(printf 'x%.0s' $(seq 126))"

lpadmin -p Office_Laser -E -v file:///dev/null -D "Office laser" -L "2nd floor, room 214"
lpadmin -p 'Büro-Drucker_ü' -E -v file:///dev/null -D 'Büro "Ecke"; Süd' -L 'Raum 2.01 – Nord'
lpadmin -p 'Semi;colon' -E -v file:///dev/null -D 'Has ";" and "quotes"' -L ''
lpadmin -p "$long_name" -E -v file:///dev/null -D "A printer with a 127-byte name"
lpadmin -p Empty_Queue -E -v file:///dev/null -D "Nothing queued"

# The remote queue forwards to a second private server, which listens on loopback for it.
port=$((20000 + RANDOM % 20000))
bash "$here/cups-server.sh" start "$root/upstream" "$port"
CUPS_SERVER="$root/upstream/cups.sock" lpadmin -p Shared -E -v file:///dev/null -D "Shared upstream"
lpadmin -p Forwarding -E -v "ipp://127.0.0.1:$port/printers/Shared" -D "Forwards to another server"

held_job Office_Laser alice "Quarterly report" "$work/three.pdf" 3
held_job Office_Laser bob "Invoice; March" "$work/two.ps" 2
held_job_with_pages Office_Laser carol "Told seven pages" "$work/one.pdf" application/pdf 7
held_job Office_Laser dave "Damaged PDF" "$work/damaged.pdf" 0 -o document-format=application/pdf
held_job Office_Laser erin "notes.txt" "$work/notes.txt" 0
held_job Office_Laser alice 'Pages "at end"' "$work/four-atend.ps" 4
held_job 'Büro-Drucker_ü' jürgen 'Präsentation – Entwurf' "$work/five.pdf" 5
held_job "$long_name" bob "Long queue name" "$work/one.ps" 1

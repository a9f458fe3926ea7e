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
#   Generic_PDF         the generic PDF printer's driver (it converts text and images), held jobs of two
#                       real users, pqv-user1 and pqv-user2 (created when absent): PDF, PostScript with and
#                       without DSC comments, 150 lines of text, JPEG, PNG, a 3-frame TIFF, a PDF sent raw,
#                       an EPS with the DOS binary header, 17 documents in one job, a job that tells its pages
#
# Every queue but Generic_PDF is raw. The users' jobs are submitted as those users (runuser), so the server
# sees them as their owners by peer credentials too; as another user than root, the current user sends them.
#
# It writes DIR/fixtures/pages: one line per job, "job-id<TAB>pages", the pages the job would print: for a
# queue with a driver the pages CUPS's own filters make of it (cupsfilter with the queue's PPD, counted by
# qpdf), for a raw queue or raw data the pages of PDF or PostScript (other data 0), or the job-impressions
# its submitter told the server. DIR/fixtures/jobs: "job-id<TAB>owner<TAB>told|documents", whether the count
# is the submitter's job-impressions (which the server gives to everyone) or comes from the documents.
set -euo pipefail

root="$1"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck disable=SC1091
. "$root/env"
export LC_ALL=C
work="$root/fixtures"
mkdir -p "$work"
: >"$work/pages"
: >"$work/jobs"
pdf_ppd=/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd
[ -r "$pdf_ppd" ] || { echo "cups-fixtures.sh: $pdf_ppd is missing (package cups-filters)" >&2; exit 1; }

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

# PostScript that draws N pages with showpage and carries no comments at all.
postscript_without_comments() {
  local pages="$1" out="$2" i
  {
    echo '%!PS'
    for i in $(seq "$pages"); do
      echo "/Helvetica findfont 30 scalefont setfont 72 700 moveto (Sheet $i) show 72 72 moveto 500 600 lineto stroke showpage"
    done
  } >"$out"
}

# Four bytes, least significant first, as printf escapes.
little_endian32() {
  local value="$1" shift_by
  for shift_by in 0 8 16 24; do printf '\\x%02x' $(((value >> shift_by) & 255)); done
}

# An EPS behind the 30-byte binary header of DOS EPS files (no WMF or TIFF preview, checksum FFFF).
dos_eps() {
  local out="$1" length
  printf '%s\n' '%!PS-Adobe-3.0 EPSF-3.0' '%%BoundingBox: 0 0 200 100' '%%Pages: 1' '%%EndComments' '%%Page: 1 1' \
    '/Helvetica findfont 20 scalefont setfont 10 40 moveto (DOS EPS) show' 'showpage' '%%EOF' >"$work/eps-body.eps"
  length="$(stat -c %s "$work/eps-body.eps")"
  {
    printf '\xc5\xd0\xd3\xc6'
    # shellcheck disable=SC2059
    printf "$(little_endian32 30)$(little_endian32 "$length")$(little_endian32 0)$(little_endian32 0)"
    # shellcheck disable=SC2059
    printf "$(little_endian32 0)$(little_endian32 0)"
    printf '\xff\xff'
    cat "$work/eps-body.eps"
  } >"$out"
}

# Holds a job with lp as the given user; records its id and the page count to expect.
held_job() {
  local printer="$1" user="$2" title="$3" file="$4" pages="$5"
  shift 5
  local answer id
  answer="$(CUPS_USER="$user" lp -d "$printer" -U "$user" -H hold -t "$title" "$@" "$file")"
  record "$answer" "$pages" "$user" documents
}

# Records a job from lp's answer ("request id is PRINTER-ID (N file(s))").
record() {
  local answer="$1" pages="$2" owner="$3" source="$4" id
  id="${answer##*-}"
  id="${id%% *}"
  case "$id" in
    '' | *[!0-9]*)
      echo "cups-fixtures.sh: no job id in lp's answer: $answer" >&2
      exit 1
      ;;
  esac
  printf '%s\t%s\n' "$id" "$pages" >>"$work/pages"
  printf '%s\t%s\t%s\n' "$id" "$owner" "$source" >>"$work/jobs"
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
  id="$(as_user "$user" ipptool -tv -d user="$user" -d title="$title" -d format="$format" -d pages="$pages" \
    -f "$file" "$uri" "$work/held-with-pages.test" | sed -n 's/^ *job-id (integer) = //p' | head -n1)"
  [ -n "$id" ] || { echo "cups-fixtures.sh: could not hold a job on $printer" >&2; exit 1; }
  printf '%s\t%s\n' "$id" "$pages" >>"$work/pages"
  printf '%s\t%s\t%s\n' "$id" "$user" told >>"$work/jobs"
}

# The two real users whose jobs the tests list as root and as one of them. Only root can make them; as
# another user the current user stands in for both.
test_users=(pqv-user1 pqv-user2)
make_test_users() {
  local user
  if [ "$(id -u)" -ne 0 ]; then
    test_users=("$(id -un)" "$(id -un)")
    return
  fi
  for user in "${test_users[@]}"; do
    id -u "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  done
}

# Runs a client as this user when it is a real one and we may switch to it; with no terminal and no input,
# so no password prompt can ever wait. CUPS_USER is what libcups calls the user when we cannot switch.
as_user() {
  local user="$1"
  shift
  if [ "$(id -u)" -eq 0 ] && [ "$user" != root ] && id -u "$user" >/dev/null 2>&1; then
    runuser -u "$user" -- env CUPS_SERVER="$CUPS_SERVER" LC_ALL=C "$@" </dev/null
  else
    CUPS_USER="$user" "$@" </dev/null
  fi
}

# The pages CUPS's filters make of a document for the queue's PPD; 0 when they make nothing.
filtered_pages() {
  local format="$1" file="$2" pages
  if cupsfilter -p "$pdf_ppd" -m application/pdf -i "$format" "$file" >"$work/filtered.pdf" 2>"$work/filtered.log" &&
    pages="$(qpdf --show-npages "$work/filtered.pdf" 2>/dev/null)"; then
    echo "$pages"
  else
    echo 0
  fi
}

# Holds a job of the given user's own on a queue; pages as for held_job.
users_held_job() {
  local printer="$1" user="$2" title="$3" pages="$4"
  shift 4
  local answer
  answer="$(as_user "$user" lp -d "$printer" -H hold -t "$title" "$@")"
  record "$answer" "$pages" "$user" documents
}

one_page_pdf "$work/one.pdf"
pdf_of 3 "$work/three.pdf"
pdf_of 5 "$work/five.pdf"
postscript_of 2 header "$work/two.ps"
postscript_of 4 atend "$work/four-atend.ps"
postscript_of 1 header "$work/one.ps"
head -c 700 "$work/three.pdf" >"$work/damaged.pdf"
printf 'Plain text has no pages we can count.\n' >"$work/notes.txt"
pdf_of 2 "$work/two.pdf"
postscript_without_comments 6 "$work/six-without-comments.ps"
seq -f 'Line %g of a plain text file' 150 >"$work/lines.txt"
# The images are Ghostscript's renderings of the first pages of that PostScript, at a low resolution.
gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=1 -r20 -sDEVICE=jpeg -o "$work/photo.jpg" "$work/six-without-comments.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=1 -r20 -sDEVICE=png16m -o "$work/chart.png" "$work/six-without-comments.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=3 -r30 -sDEVICE=tiffg4 -o "$work/fax.tif" "$work/six-without-comments.ps"
dos_eps "$work/logo.eps"
printf 'Cover note\n' >"$work/cover.txt"
# The users' clients read the documents themselves.
chmod -R a+rX "$work"

long_name="P$(printf 'x%.0s' $(seq 126))"

lpadmin -p Office_Laser -E -v file:///dev/null -D "Office laser" -L "2nd floor, room 214"
lpadmin -p 'Büro-Drucker_ü' -E -v file:///dev/null -D 'Büro "Ecke"; Süd' -L 'Raum 2.01 – Nord'
lpadmin -p 'Semi;colon' -E -v file:///dev/null -D 'Has ";" and "quotes"' -L ''
lpadmin -p "$long_name" -E -v file:///dev/null -D "A printer with a 127-byte name"
lpadmin -p Empty_Queue -E -v file:///dev/null -D "Nothing queued"
# lpadmin warns that PPD drivers are deprecated; only a failure is worth showing.
lpadmin -p Generic_PDF -E -v file:///dev/null -P "$pdf_ppd" -D "Generic PDF printer" -L "Print room" \
  2>"$work/lpadmin.log" || { cat "$work/lpadmin.log" >&2; exit 1; }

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

# The real users' jobs on the queue with a driver, in the formats CUPS accepts, interleaved by owner.
make_test_users
user1="${test_users[0]}"
user2="${test_users[1]}"
seventeen=()
for i in $(seq 17); do
  if [ $((i % 2)) -eq 1 ]; then seventeen+=("$work/one.pdf"); else seventeen+=("$work/cover.txt"); fi
done
seventeen_pages=$(($(filtered_pages application/pdf "$work/one.pdf") * 9 + $(filtered_pages text/plain "$work/cover.txt") * 8))

users_held_job Generic_PDF "$user1" "Minutes.pdf" "$(filtered_pages application/pdf "$work/three.pdf")" "$work/three.pdf"
users_held_job Generic_PDF "$user2" "Slides without comments" \
  "$(filtered_pages application/postscript "$work/six-without-comments.ps")" "$work/six-without-comments.ps"
users_held_job Generic_PDF "$user1" "Invoice.ps" "$(filtered_pages application/postscript "$work/two.ps")" "$work/two.ps"
users_held_job Generic_PDF "$user2" "photo.jpg" "$(filtered_pages image/jpeg "$work/photo.jpg")" "$work/photo.jpg"
users_held_job Generic_PDF "$user1" "lines.txt" "$(filtered_pages text/plain "$work/lines.txt")" "$work/lines.txt"
users_held_job Generic_PDF "$user2" "Fax, three frames" "$(filtered_pages image/tiff "$work/fax.tif")" "$work/fax.tif"
users_held_job Generic_PDF "$user1" "chart.png" "$(filtered_pages image/png "$work/chart.png")" "$work/chart.png"
# The binary header only wraps a PostScript section, whose pages the job has; CUPS' own PostScript filter
# does not look past the header, so the section is what is given to the filters for the count.
users_held_job Generic_PDF "$user2" "logo.eps" "$(filtered_pages application/postscript "$work/eps-body.eps")" \
  "$work/logo.eps"
# Raw data goes to the printer as it is: its pages are the PDF's own.
users_held_job Generic_PDF "$user1" "Sent raw" 2 -o raw "$work/two.pdf"
users_held_job Generic_PDF "$user1" "Seventeen documents" "$seventeen_pages" "${seventeen[@]}"
held_job_with_pages Generic_PDF "$user2" "Told nine pages" "$work/one.pdf" application/pdf 9
rm -f "$work/filtered.pdf" "$work/filtered.log"

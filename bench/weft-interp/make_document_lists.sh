#!/usr/bin/env bash
# Writes the two committed file lists of the whole-document rendering benchmark from the shared corpus,
# by a fixed rule the reference tools decide, so the lists change only when the corpus does:
#   - files of two pages or more (pdfinfo) that open without a password and that `mutool draw`
#     renders without an error;
#   - image files: `pdfimages -list` lists an image on at least half of the pages; all of them;
#   - vector/text files: it lists none; every 4th in path order, to keep the run short.
# Files with images on fewer than half of their pages are in neither list.
set -euo pipefail
cd "$(dirname "$0")"
corpus=../../../shared/corpus/pdf
passwords=$(tail -n +2 "$corpus/pdfjs-passwords.tsv" | cut -f1 | sed 's|^|pdfjs/|')

classify() {  # FILE -> "FILE PAGES PAGES-WITH-IMAGES", or nothing when the file is left out
  local file=$1 pages images
  pages=$(timeout 20 pdfinfo "$file" 2>/dev/null | sed -n 's/^Pages: *//p')
  [[ ${pages:-0} -ge 2 ]] || return 0
  timeout 60 mutool draw -q -r 72 -F pam -o /dev/null "$file" >/dev/null 2>&1 || return 0
  images=$(timeout 20 pdfimages -list "$file" 2>/dev/null | awk 'NR > 2 { print $1 }' | sort -u | wc -l)
  echo "$file $pages $images"
}
export -f classify

table=$(cd "$corpus" && ls pdfjs/*.pdf qpdf/*.pdf | grep -vxF "$passwords" | xargs -P 4 -I{} bash -c 'classify "$1"' _ {} | sort)
header="# Written by make_document_lists.sh: corpus files (under shared/corpus/pdf) of"
{
  echo "$header two pages or more with an image on at least half of the pages."
  awk '$3 * 2 >= $2 { print $1 }' <<<"$table"
} >document_image_files.txt
{
  echo "$header two pages or more without images; every 4th in path order."
  awk '$3 == 0 { print $1 }' <<<"$table" | awk 'NR % 4 == 1'
} >document_vector_files.txt

#!/usr/bin/env python3
# `weft report` against qpdf's JSON on every corpus file both open: outline trees (titles and
# target pages), page labels, annotations and links per page, attachments and form-field names.
# Fails on a crash or hang of `weft report` and on any difference not listed in KNOWN below.
# Usage: qpdf_compare.py WEFT [FILE-COUNT]
import json, os, subprocess, sys, unicodedata, concurrent.futures as cf

WEFT = sys.argv[1]
# The shared corpus beside the source tree, as the other corpus tests find it.
SOURCE = os.environ.get('TW_SOURCE_DIR', os.path.join(os.path.dirname(os.path.abspath(__file__)), *['..'] * 5))
ROOT = os.path.join(SOURCE, '..', 'shared', 'corpus', 'pdf')
LIMIT = 90
# Differences that follow from our rules or from damaged files the two readers repair differently.
KNOWN = {
    'bug1997343.pdf': 'outline destinations given as << /D [...] >> dictionaries, which we follow and qpdf does not',
    'bug2009627.pdf': 'outline destinations given as << /D [...] >> dictionaries, which we follow and qpdf does not',
    'qpdf_qtest_qpdf__outlines-with-loop.pdf': 'an outline item referenced twice is listed once',
    'issue15590.pdf': 'damaged file: our reader finds a page, qpdf none',
    'issue9418.pdf': 'damaged file: our reader finds a page, qpdf none',
    'qpdf_qtest_qpdf__page_api_2.pdf': 'a page listed twice in the page tree counts once',
    'qpdf_qtest_qpdf__append-xref-loop.pdf': 'damaged cross-reference data repaired differently',
    'qpdf_qtest_qpdf__xref-compressed-in-compressed.pdf': 'damaged cross-reference data repaired differently',
}
SKIP_SUBTYPES = {'/3D', '/Popup', '/Movie', '/Widget', '/Screen', '/TrapNet', '/RichMedia', '/Watermark', '/PrinterMark', '/Link'}

passwords = {}
for line in open(os.path.join(ROOT, 'pdfjs-passwords.tsv'), encoding='utf-8').read().splitlines()[1:]:
    if '\t' in line:
        name, pw = line.split('\t', 1)
        passwords[name] = pw

def run(args):
    try:
        p = subprocess.run(args, capture_output=True, timeout=LIMIT)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        return 'timeout', b''

def qtext(v):
    if isinstance(v, str) and v.startswith('u:'): return v[2:]
    if isinstance(v, str) and v.startswith('b:'): return bytes.fromhex(v[2:]).decode('latin-1')
    return v

def trim(s):
    s = s.strip('\0')
    return ''.join(s).strip(' \t\n\r\x0b\x0c\x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000\0')

def roman(n):
    out = ''
    for v, s in [(1000,'m'),(900,'cm'),(500,'d'),(400,'cd'),(100,'c'),(90,'xc'),(50,'l'),(40,'xl'),(10,'x'),(9,'ix'),(5,'v'),(4,'iv'),(1,'i')]:
        while n >= v: out += s; n -= v
    return out

def letters(n):
    return chr(ord('a') + (n - 1) % 26) * ((n - 1) // 26 + 1)

def expected_label(i, label):
    if label is None: return str(i + 1)
    prefix = qtext(label.get('/P', 'u:')) or ''
    if isinstance(prefix, str) and prefix.startswith('/'): prefix = prefix[1:]
    st = label.get('/St', 1)
    st = st if isinstance(st, int) and st >= 1 else 1
    s = label.get('/S')
    num = ''
    if s == '/D': num = str(st)
    elif s in ('/r', '/R'): num = roman(st)
    elif s in ('/a', '/A'): num = letters(st)
    if s in ('/R', '/A'): num = num.upper()
    text = prefix.strip('\0') + num
    return text or str(i + 1)

def outline_pairs(items, ours, path, diffs):
    if len(items) != len(ours):
        diffs.append(f'outline shape at {path}: qpdf {len(items)} ours {len(ours)}'); return
    for k, (q, o) in enumerate(zip(items, ours)):
        qt = trim(qtext(q.get('title', '')) or '')
        if qt != trim(o['title']):
            diffs.append(f'outline title at {path}/{k}: {qt[:40]!r} vs {o["title"][:40]!r}')
        qp = q.get('destpageposfrom1')
        op = o['destination']['page_index'] + 1 if o.get('destination') else None
        if qp != op:
            diffs.append(f'outline page at {path}/{k}: qpdf {qp} ours {op}')
        outline_pairs(q.get('kids', []), o['children'], f'{path}/{k}', diffs)

def count_annotations(objects, pages):
    seen_refs, seen_arrays, per_page, links = set(), set(), [], []
    for page in pages:
        obj = objects.get('obj:' + page['object'], {}).get('value', {})
        annots = obj.get('/Annots') if isinstance(obj, dict) else None
        count = link = 0
        if isinstance(annots, str) and annots.endswith(' R'):
            if annots in seen_arrays: per_page.append(0); links.append(0); continue
            seen_arrays.add(annots)
            annots = objects.get('obj:' + annots, {}).get('value')
        if isinstance(annots, list):
            for entry in annots:
                d = entry
                if isinstance(entry, str) and entry.endswith(' R'):
                    if entry in seen_refs: continue
                    seen_refs.add(entry)
                    d = objects.get('obj:' + entry, {}).get('value')
                if not isinstance(d, dict): continue
                t = d.get('/Type')
                if t not in (None, '/Annot') : continue
                st = d.get('/Subtype')
                if not isinstance(st, str) or not st.startswith('/'): continue
                if st == '/Link': link += 1
                if st in SKIP_SUBTYPES: continue
                count += 1
        per_page.append(count); links.append(link)
    return per_page, links

def check(path):
    name = os.path.basename(path)
    pw = ['--password', passwords[name]] if name in passwords else []
    code, out = run([WEFT, 'report', path] + pw)
    if code == 'timeout' or (code not in (0, 1)): return name, ['weft report crashed or hung: %s' % code], None
    if code != 0: return name, None, 'weft refused'
    ours = json.loads(out)
    qpw = ['--password=' + passwords[name]] if name in passwords else []
    qcode, qout = run(['qpdf', '--json', '--json-key=pages', '--json-key=pagelabels', '--json-key=outlines', '--json-key=acroform',
                       '--json-key=attachments', '--json-key=qpdf'] + qpw + [path])
    if qcode == 'timeout' or not qout: return name, None, 'qpdf refused'
    try: q = json.loads(qout)
    except Exception: return name, None, 'qpdf json unreadable'
    diffs = []
    outline_pairs(q.get('outlines', []), ours['outline'], '', diffs)
    qpages = q.get('pages', [])
    if len(qpages) != len(ours['pages']):
        diffs.append(f'page count qpdf {len(qpages)} ours {len(ours["pages"])}')
    else:
        for i, page in enumerate(qpages):
            want = expected_label(i, page.get('label'))
            if want != ours['pages'][i]['label']:
                diffs.append(f'label page {i}: expected {want!r} ours {ours["pages"][i]["label"]!r}'); break
        objects = {}
        for part in q.get('qpdf', []):
            if isinstance(part, dict): objects.update(part)
        per_page, links = count_annotations(objects, qpages)
        ours_per_page = [0] * len(qpages)
        for a in ours['annotations']: ours_per_page[a['page_index']] += 1
        ours_links = [0] * len(qpages)
        for l in ours['links']: ours_links[l['page_index']] += 1
        for i in range(len(qpages)):
            if per_page[i] != ours_per_page[i]: diffs.append(f'annotations page {i}: qpdf {per_page[i]} ours {ours_per_page[i]}'); break
        for i in range(len(qpages)):
            if ours_links[i] > links[i]: diffs.append(f'links page {i}: qpdf {links[i]} ours {ours_links[i]}'); break
    qatt = q.get('attachments', {}) or {}
    ours_keys = {a['origin']['name_key'] for a in ours['attachments'] if 'name_key' in a['origin']}
    if set(qatt.keys()) != ours_keys: diffs.append(f'attachment keys qpdf {sorted(qatt)[:3]} ours {sorted(ours_keys)[:3]}')
    for a in ours['attachments']:
        key = a['origin'].get('name_key')
        if key in qatt:
            pref = trim(qtext(qatt[key].get('preferredname', '')) or '')
            want = pref if pref else key
            if want != a['name']: diffs.append(f'attachment name {key!r}: {want!r} vs {a["name"]!r}')
    qnames = {qtext(f.get('fullname', '')) for f in (q.get('acroform', {}) or {}).get('fields', [])}
    onames = {f['name'] for f in ours['form_fields']}
    missing = qnames - onames
    if missing: diffs.append(f'form fields only in qpdf: {sorted(missing)[:5]}')
    return name, diffs, None

if not os.path.isdir(ROOT):
    print('no corpus')
    sys.exit(0)
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(ROOT) for f in fs if f.lower().endswith('.pdf'))
if len(sys.argv) > 2: files = files[:int(sys.argv[2])]
results = {}
with cf.ThreadPoolExecutor(int(os.environ.get('WORKERS', '3'))) as pool:
    for name, diffs, skipped in pool.map(check, files):
        results[name] = {'diffs': diffs, 'skipped': skipped}
compared = [n for n, r in results.items() if r['diffs'] is not None]
differing = {n: r['diffs'] for n, r in results.items() if r['diffs']}
print(f'{len(files)} files, {len(compared)} compared, {len(differing)} with differences')
faults = []
for n, d in sorted(differing.items()):
    print(n, '|', ' ; '.join(d[:3]), '| known: ' + KNOWN[n] if n in KNOWN else '')
    if n not in KNOWN or any('crashed or hung' in line for line in d): faults.append(n)
print(f'{len(faults)} unexplained')
sys.exit(1 if faults else 0)

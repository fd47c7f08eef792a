#!/usr/bin/python3
"""Fake Veracross REST API v2 directory server for tests and demos.

Serves a deterministic synthetic school. Records are derived from a hash of
(seed, entity, position), so any page of any size of school can be produced
directly without building the whole directory.

Module use (benchmarks):
    from fake_veracross import School
    body = School(people=1_000_000).page_body("students", page=3, count=1000)
"""

import argparse
import base64
import binascii
import copy
import functools
import gzip
import hashlib
import hmac
import http.server
import ipaddress
import json
import math
import re
import signal
import socket
import ssl
import sys
import threading
import time
import unicodedata
from http import HTTPStatus
from urllib.parse import parse_qsl, unquote, urlsplit

PEOPLE = ("facstaff", "students", "parents", "alumni")
ENTITIES = PEOPLE + ("courses", "classes")
MAX_COUNT = 1000
FIRST_GRAD_YEAR, GRAD_YEARS = 1975, 50  # generated alumni: 1975..2024

FIRST_NAMES = (
    "Ann", "Robert", "María", "José", "Zoë", "Renée", "Jürgen", "Siobhán",
    "François", "Chloé", "Ñandú", "Björn", "Mary-Kate", "Jean-Luc", "DeShawn",
    "LaToya", "D'Andre", "Liam", "Olivia", "Noah", "Emma", "Oliver", "Ava",
    "Mateo", "Sofía", "Lukas", "Anaïs", "Øyvind", "Seán", "Aoife", "Hiroshi",
    "Mei", "Priya", "Arjun", "Fatima", "Omar", "Élodie", "Raphaël", "Inés",
    "JOHN", "sarah", "McKenna",
)
LAST_NAMES = (
    "Smith", "Jones", "O'Brien", "D'Angelo", "Müller", "Peña", "Núñez",
    "Smith-Jones", "García-López", "McDonald", "MacArthur", "van der Berg",
    "de la Cruz", "DeVries", "LeBlanc", "O'Neil", "Schröder", "Brontë",
    "Nguyen", "Kim", "Patel", "Okafor", "Johansson", "Łukasiewicz", "Dvořák",
    "St. John", "Fitzgerald", "d'Arcy", "Åberg", "Ibáñez", "Castañeda",
    "Williams", "Brown", "Taylor", "Wilson", "Anderson", "Thomas", "Lee",
    "WHITE", "harris",
)
NICKNAMES = (
    "Bob", "Bobby", "Liz", "Kate", "Jimmy", "Zo", "Pepe", "Tom", "Ali", "Sam",
    "Jo", "Mimi", "Max", "Nico", "Bea", "Chuy", "Pip", "Lulú", "T.J.", "D'Arcy",
)
GRADES = ("Nursery", "PK", "K") + tuple("Grade %d" % g for g in range(1, 13))
FACSTAFF_ROLES = ("Faculty", "Staff", "Faculty", "Administrator", "Staff")
SCHOOL_LEVELS = ("Lower School", "Middle School", "Upper School")
SUBJECTS = (
    ("Mathematics", "MA", ("Algebra", "Geometry", "Pre-Calculus", "Calculus", "Statistics")),
    ("English", "EN", ("English Literature", "Creative Writing", "Shakespeare's Plays", "Poetry")),
    ("Science", "SC", ("Biology", "Chemistry", "Physics", "Earth Science")),
    ("History", "HI", ("World History", "U.S. History", "Civics", "Économie")),
    ("World Languages", "WL", ("Français", "Español", "Deutsch für Anfänger", "Latin", "中文")),
    ("Arts", "AR", ("Studio Art", "Ceramics", "Photography", "Drama")),
    ("Music", "MU", ("Choir", "Orchestra", "Jazz Band")),
    ("Physical Education", "PE", ("Health & Wellness", "Team Sports")),
    ("Computer Science", "CS", ("Intro to Programming", "Data Structures", "Robotics")),
)
LEVEL_SUFFIXES = ("", " I", " II", " III", " Honors", " AP")
PARENT_DOMAINS = ("example.com", "example.net", "mail.example.org")


def _fold(text):
    """ASCII letters only, lower case: 'O'Brien' -> 'obrien', 'Núñez' -> 'nunez'."""
    text = unicodedata.normalize("NFKD", text)
    return "".join(c for c in text if c.isascii() and c.isalnum()).lower()


FIRST_FOLDED = tuple((n, _fold(n)) for n in FIRST_NAMES)
LAST_FOLDED = tuple((n, _fold(n)) for n in LAST_NAMES)

# Well-known records; each entity starts with these (as many as its size allows).
FIXED = {
    "facstaff": [
        {"person_pk": 101, "first_name": "Ann", "last_name": "Smith", "middle_name": None,
         "email_1": "ann.smith@dirkwell-school.example", "username": "asmith",
         "roles": [{"description": "Faculty"}, {"description": "Coach"}]},
        {"person_pk": 102, "first_name": "Zoë", "last_name": "Müller-Peña", "middle_name": "",
         "preferred_name": "Zo", "email_1": "", "username": "zmullerpena",
         "roles": [{"description": "Staff"}]},
        {"person_pk": 103, "first_name": "Maria", "last_name": "D'Angelo", "middle_name": "L",
         "email_1": None, "username": "mdangelo",
         "roles": [{"description": "Administrator"}, {"description": "Faculty"}]},
    ],
    "students": [
        {"person_pk": 201, "first_name": "Robert", "last_name": "Jones", "middle_name": None,
         "preferred_name": "Bob", "email_1": "bob.jones@students.dirkwell-school.example",
         "username": "rjones", "current_grade": "Grade 9"},
        {"person_pk": 202, "first_name": "José", "last_name": "Núñez", "middle_name": None,
         "nick_name": "Pepe", "email_1": "", "username": "jnunez", "current_grade": "K"},
        {"person_pk": 203, "first_name": "Siobhán", "last_name": "O'Neil", "middle_name": "",
         "preferred_name": None, "nick_name": "Shiv", "email_1": "x", "username": "soneil",
         "current_grade": "PK"},
    ],
    "parents": [
        {"person_pk": 301, "first_name": "Sean", "last_name": "O'Brien", "middle_name": None,
         "email_1": "sean.obrien@example.com", "username": "sobrien",
         "roles": [{"description": "Parent"}]},
        {"person_pk": 302, "first_name": "Jürgen", "last_name": "van der Berg", "middle_name": None,
         "preferred_name": "", "email_1": "jvdb@example.net", "username": "",
         "roles": [{"description": "Parent"}, {"description": "Guardian"}]},
    ],
    "alumni": [
        {"person_pk": 401, "first_name": "Chloé", "last_name": "de la Cruz", "middle_name": None,
         "email_1": "chloe.delacruz@alumni.example.org", "username": "cdelacruz",
         "roles": [{"description": "Alumna"}], "graduation_year": 2015},
        {"person_pk": 402, "first_name": "Tom", "last_name": "O'Brien-Smith", "middle_name": None,
         "nick_name": "Tommy", "email_1": "t", "username": None,
         "roles": [{"description": "Alumnus"}], "graduation_year": 1999},
    ],
    "courses": [
        {"id": 77, "course_id": "MA101", "course_name": "Algebra", "subject": "Math"},
        {"id": 78, "course_id": "EN201", "course_name": "English Literature", "subject": "English"},
    ],
    "classes": [
        {"class_pk": 501, "class_id": "MA101-01", "school_level": "Upper School",
         "course": "Algebra", "description": "Algebra - Section 1"},
    ],
}

REQUIRED = {  # first member listed is the one a "missing" fault drops first
    "people": ("last_name", "first_name", "person_pk", "email_1", "username", "roles"),
    "courses": ("course_name", "id", "course_id", "subject"),
    "classes": ("description", "class_pk", "class_id", "course", "school_level"),
}


class _Draw:
    """Deterministic choices from one 256-bit hash."""
    __slots__ = ("r",)

    def __init__(self, r):
        self.r = r

    def below(self, n):
        self.r, k = divmod(self.r, n)
        return k

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def pct(self, p):
        return self.below(100) < p


class School:
    """A synthetic school; records are computed from their position on demand."""

    def __init__(self, people=1000, courses=None, classes=None, seed=1):
        people = max(0, people)
        fs, st, pa = people * 15 // 100, people * 40 // 100, people * 40 // 100
        courses = max(20, people // 100) if courses is None else max(0, courses)
        classes = 2 * courses if classes is None else max(0, classes)
        self.sizes = {"facstaff": fs, "students": st, "parents": pa,
                      "alumni": people - fs - st - pa, "courses": courses, "classes": classes}
        # person_pk of generated people is 100000 + position across all four entities
        self.pk_base, base = {}, 100000
        for e in PEOPLE:
            self.pk_base[e] = base
            base += self.sizes[e]
        key = hashlib.sha256(b"%d" % seed).digest()
        self._hash = {e: hashlib.blake2b(digest_size=32, key=key, person=e.encode()) for e in ENTITIES}
        self.page_body = functools.lru_cache(maxsize=128)(self._page_body)

    def _draw(self, entity, pos):
        h = self._hash[entity].copy()
        h.update(pos.to_bytes(8, "little"))
        return _Draw(int.from_bytes(h.digest(), "little"))

    def _nfixed(self, entity):
        return min(len(FIXED[entity]), self.sizes[entity])

    # --- record generation -------------------------------------------------

    def record(self, entity, pos):
        """The record at position pos (0-based) of the unfiltered entity list."""
        if pos < self._nfixed(entity):
            return copy.deepcopy(FIXED[entity][pos])
        if entity == "courses":
            return self._course(pos)
        if entity == "classes":
            return self._class(pos)
        return self._person(entity, pos)

    def _person(self, entity, pos):
        d = self._draw(entity, pos)
        pk = self.pk_base[entity] + pos
        first, first_f = d.pick(FIRST_FOLDED)
        last, last_f = d.pick(LAST_FOLDED)
        username = "%s%s%d" % (first_f[:1], last_f, pk)
        rec = {"person_pk": pk, "first_name": first, "last_name": last,
               "middle_name": d.pick((None, "", "A", "J", "Marie"))}
        k = d.below(100)
        if k < 30:  # ~30% carry preferred_name: a few null or empty
            rec["preferred_name"] = None if k < 3 else "" if k < 6 else d.pick(NICKNAMES)
            if k % 4 == 0:
                rec["nick_name"] = d.pick(NICKNAMES)  # present but loses to preferred_name
        elif k < 50:
            rec["nick_name"] = "" if k < 33 else d.pick(NICKNAMES)
        k = d.below(100)
        if k < 5:
            email = ""
        elif k < 8:
            email = None
        elif k < 10:
            email = d.pick(("x", "-", "é"))
        elif entity == "facstaff":
            email = "%s.%s@dirkwell-school.example" % (first_f, last_f)
        elif entity == "students":
            email = "%s@students.dirkwell-school.example" % username
        elif entity == "parents":
            email = "%s.%s%d@%s" % (first_f, last_f, pos, d.pick(PARENT_DOMAINS))
        else:
            email = "%s%d@alumni.example.org" % (last_f, pos)
        rec["email_1"] = email
        rec["username"] = username
        if entity == "students":
            rec["current_grade"] = d.pick(GRADES)
        elif entity == "facstaff":
            roles = [{"description": d.pick(FACSTAFF_ROLES)}]
            if d.pct(15):
                roles.append({"description": "Coach"})
            if d.pct(5):
                roles.append({"description": "Parent"})
            rec["roles"] = roles
        elif entity == "parents":
            if d.pct(10):
                rec["username"] = ""
            rec["roles"] = [{"description": "Parent"}]
            if d.pct(10):
                rec["roles"].append({"description": d.pick(("Guardian", "Faculty"))})
        else:
            if d.pct(10):
                rec["username"] = None
            rec["roles"] = [{"description": d.pick(("Alumnus", "Alumna"))}]
            rec["graduation_year"] = FIRST_GRAD_YEAR + pos % GRAD_YEARS
        return rec

    def _course(self, pos):
        d = self._draw("courses", pos)
        subject, code, names = SUBJECTS[pos % len(SUBJECTS)]
        return {"id": 1000 + pos, "course_id": "%s%d" % (code, 300 + pos // len(SUBJECTS)),
                "course_name": d.pick(names) + d.pick(LEVEL_SUFFIXES), "subject": subject}

    def _class(self, pos):
        d = self._draw("classes", pos)
        ncourses = self.sizes["courses"]
        if ncourses:
            course = self.record("courses", pos % ncourses)
            cid, cname, section = course["course_id"], course["course_name"], pos // ncourses + 1
        else:
            cid, cname, section = "XX%d" % pos, "Study Hall", 1
        teacher = d.pick(LAST_NAMES)
        return {"class_pk": 200000 + pos, "class_id": "%s-%02d" % (cid, section),
                "school_level": d.pick(SCHOOL_LEVELS), "course": cname,
                "description": "%s (%s) - Section %d" % (cname, teacher, section)}

    # --- lists and pages ---------------------------------------------------

    def _alumni_of(self, year):
        """Positions of alumni graduating in year, as (fixed positions, first, count)
        where the generated ones are first, first + GRAD_YEARS, ..."""
        nfixed, size = self._nfixed("alumni"), self.sizes["alumni"]
        fixed = [p for p in range(nfixed) if FIXED["alumni"][p]["graduation_year"] == year]
        off = year - FIRST_GRAD_YEAR
        if not 0 <= off < GRAD_YEARS:
            return fixed, 0, 0
        first = off + (nfixed - off + GRAD_YEARS - 1) // GRAD_YEARS * GRAD_YEARS if off < nfixed else off
        n = (size - first + GRAD_YEARS - 1) // GRAD_YEARS if first < size else 0
        return fixed, first, n

    def total(self, entity, graduation_year=None):
        if entity == "alumni" and graduation_year is not None:
            fixed, _, n = self._alumni_of(graduation_year)
            return len(fixed) + n
        return self.sizes[entity]

    def records(self, entity, page, count=MAX_COUNT, graduation_year=None):
        """Records of a 1-based page; an empty list past the end."""
        start = (page - 1) * count
        return self.span(entity, start, start + count, graduation_year)

    def span(self, entity, start, stop, graduation_year=None):
        """Records at list positions start..stop-1 (clipped to the list)."""
        stop = min(stop, self.total(entity, graduation_year))
        if entity == "alumni" and graduation_year is not None:
            fixed, first, _ = self._alumni_of(graduation_year)
            pos = [fixed[i] if i < len(fixed) else first + (i - len(fixed)) * GRAD_YEARS
                   for i in range(start, stop)]
        else:
            pos = range(start, stop)
        return [self.record(entity, p) for p in pos]

    def _page_body(self, entity, page, count=MAX_COUNT, graduation_year=None):
        """UTF-8 JSON body of a page (cached; wrapped in __init__)."""
        return dumps(self.records(entity, page, count, graduation_year))


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


# --- faults -----------------------------------------------------------------

FAULT_KINDS = ("401", "404", "429", "html500", "badjson", "object", "nonobjects", "missing",
               "wrongtypes", "hugestring", "deepnest", "manypages", "drop", "stall", "delay",
               "nototal",
               # statuses real servers, proxies and gateways send
               "bare401", "bare404", "403", "503", "empty500", "redirect", "429long",
               "ratelimit", "ratelimitlong", "budget",
               # X-Total-Count that cannot be trusted
               "totaltext", "totalnegative", "totalcomma", "totaltwice", "totalshort",
               # paging that cannot be trusted
               "halfpages", "samepage", "loop", "shifted",
               # transfers
               "trickle", "gzip", "oversize", "gzipoversize", "late",
               # a directory much smaller than before
               "shrink")
FAULT_RE = re.compile(r"^([a-z0-9]+)(?:@([a-z]+))?(?:#(\d+))?(?:\*(\d+))?$")
SHIFT = 25  # records the shifted fault repeats on each later page (and leaves out at the end)
PAD = {"gzip": 24000, "oversize": 36000, "gzipoversize": 36000}  # notes characters per record


class Fault:
    """kind[@entity][#page][*times]: applies to matching requests, the first `times` only if given."""
    __slots__ = ("kind", "entity", "page", "times", "used")

    def __init__(self, kind, entity=None, page=None, times=None):
        self.kind, self.entity, self.page, self.times, self.used = kind, entity, page, times, 0

    def matches(self, entity, page):
        return ((self.entity is None or self.entity == entity) and (self.page is None or self.page == page)
                and (self.times is None or self.used < self.times))

    def __eq__(self, other):
        return isinstance(other, Fault) and (self.kind, self.entity, self.page, self.times) == \
            (other.kind, other.entity, other.page, other.times)

    def __repr__(self):
        return "Fault(%r)" % fault_text(self)


def parse_fault(text):
    """'kind[@entity][#page][*times]' -> Fault."""
    m = FAULT_RE.match(text.strip())
    if not m or m.group(1) not in FAULT_KINDS or (m.group(2) and m.group(2) not in ENTITIES):
        raise ValueError("bad fault %r: expected kind[@entity][#page][*times], kind one of %s, entity one of %s"
                         % (text, ", ".join(FAULT_KINDS), ", ".join(ENTITIES)))
    return Fault(m.group(1), m.group(2), int(m.group(3)) if m.group(3) else None,
                 int(m.group(4)) if m.group(4) else None)


def parse_faults(text):
    return [parse_fault(s) for s in text.split(",") if s.strip()]


def fault_text(fault):
    return (fault.kind + ("@" + fault.entity if fault.entity else "") + ("#%d" % fault.page if fault.page else "")
            + ("*%d" % fault.times if fault.times is not None else ""))


def _break_records(kind, entity, recs):
    """Damage real records for the missing, wrongtypes and hugestring faults."""
    group = entity if entity in ("courses", "classes") else "people"
    members = REQUIRED[group]
    if entity == "students":  # a student's detail comes from current_grade, not roles
        members = members[:-1] + ("current_grade",)
    if kind == "hugestring":
        recs[0][members[0]] = "Ä" + "x" * (10 * 1024 * 1024)
        return recs
    wrongs = ([{"first": "x"}], {"value": "x"}, ["a", "b"], [], {})
    for i, rec in enumerate(recs):
        member = members[i % len(members)]
        if kind == "missing":
            rec.pop(member, None)
        elif member == "roles":
            rec[member] = ("Faculty", ["Faculty"], [], {"description": "Faculty"}, [{"id": 1}],
                           None)[i // len(members) % 6]
        else:
            rec[member] = wrongs[i // len(members) % len(wrongs)]
    return recs


# --- HTTP -------------------------------------------------------------------

PATH_RE = re.compile(r"^/([^/]+)/v2/([^/]+)\.json$")


def _int(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the client reuses one connection
    server_version = "FakeVeracross/1.0"
    # Headers and body go out in separate writes; with Nagle's algorithm a
    # small body would wait for the client's delayed ACK (40 ms a reply).
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        if self.server.opts.verbose:
            super().log_message(fmt, *args)

    def do_GET(self):
        url = urlsplit(self.path)
        query = {}
        for k, v in parse_qsl(url.query, keep_blank_values=True):
            query.setdefault(k, v)
        if url.path.startswith("/__control/"):
            return self.control(url.path[len("/__control/"):], query)
        entry = self.server.log_request_seen(self)
        entry["status"] = self.api(unquote(url.path), query)

    # The control interface takes no credentials; the server only binds loopback.
    def control(self, action, query):
        srv = self.server
        if action == "fault":
            given = query.get("faults")
            if given is not None:
                try:
                    faults = parse_faults(given)
                except ValueError as e:
                    return self.reply(400, dumps({"error": str(e)}))
                with srv.lock:
                    srv.faults = faults
                    srv.budget_reset = None
            return self.reply(200, dumps({"faults": [fault_text(f) for f in srv.faults]}))
        if action == "requests":
            with srv.lock:
                return self.reply(200, dumps(srv.seen))
        if action == "reset":
            with srv.lock:
                srv.seen = []
            return self.reply(200, dumps({"ok": True}))
        return self.reply(404, dumps({"error": "unknown control " + action}))

    def api(self, path, query):
        srv, opts = self.server, self.server.opts
        if not self.authorized():
            return self.reply(401, dumps({"errors": "Unauthorized: invalid API credentials"}),
                              [("WWW-Authenticate", 'Basic realm="Veracross API"')])
        m = PATH_RE.match(path)
        if not m or m.group(1) != opts.short_code or m.group(2) not in ENTITIES:
            return self.reply(404, dumps({"errors": "Not Found"}))
        entity = m.group(2)
        count = min(max(_int(query.get("count"), MAX_COUNT), 1), MAX_COUNT)
        page = max(_int(query.get("page"), 1), 1)
        year = None
        if entity == "alumni" and query.get("graduation_year", "") != "":
            year = _int(query["graduation_year"], -1)  # not a year: matches nobody
        if opts.latency_ms > 0:
            srv.stopping.wait(opts.latency_ms / 1000.0)
        with srv.lock:
            fault = next((f for f in srv.faults if f.matches(entity, page)), None)
            if fault:
                fault.used += 1
            limit = None
            if any(f.kind == "budget" for f in srv.faults):
                # A budget of --rate-budget requests per --rate-limit-seconds, counted from the first.
                now = time.monotonic()
                if srv.budget_reset is None or now >= srv.budget_reset:
                    srv.budget_reset, srv.budget_used = now + opts.rate_limit_seconds, 0
                srv.budget_used += 1
                limit = (opts.rate_budget - srv.budget_used, max(1, math.ceil(srv.budget_reset - now)))
        kind = fault.kind if fault else None
        total = srv.school.total(entity, year)
        headers = [("X-Total-Count", str(total))]
        body = None
        if limit is not None:
            left, reset = limit
            if left < 0:
                return self.reply(429, dumps({"errors": "Too Many Requests"}), [("Retry-After", str(reset))])
            headers += [("X-Rate-Limit-Remaining", str(left)), ("X-Rate-Limit-Reset", str(reset))]

        if kind in ("401", "404", "429", "403", "503", "bare401", "bare404", "429long"):
            code = int(kind[-3:] if kind.startswith("bare") else kind[:3])
            wait = "%g" % opts.rate_limit_seconds
            extra = {"429": [("Retry-After", wait)], "429long": [("Retry-After", "120")]}.get(kind, [])
            return self.reply(code, dumps({"errors": HTTPStatus(code).phrase}), extra,
                              status_header=not kind.startswith("bare"))
        if kind == "html500":
            html = ("<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
                    "<body><h1>We're sorry, but something went wrong.</h1></body></html>")
            return self.reply(500, html.encode(), ctype="text/html; charset=utf-8")
        if kind == "empty500":
            return self.reply(500, b"[]", headers)
        if kind == "redirect":
            return self.reply(302, b"", [("Location", "https://elsewhere.invalid" + self.path)])
        if kind == "delay":
            srv.stopping.wait(opts.delay_seconds)
        elif kind == "late":  # answered after later pages
            srv.stopping.wait(opts.late_seconds)
        elif kind == "shrink" and entity not in ("courses", "classes"):  # a tenth of the people, complete
            total = total // 10
            headers = [("X-Total-Count", str(total))]
            start = (page - 1) * count
            body = dumps(srv.school.span(entity, start, min(start + count, total), year) if start < total else [])
        elif kind == "nototal":
            headers = []
        elif kind == "ratelimit":
            headers += [("X-Rate-Limit-Remaining", "0"), ("X-Rate-Limit-Reset", "%g" % opts.rate_limit_seconds)]
        elif kind == "ratelimitlong":
            headers += [("X-Rate-Limit-Remaining", "0"), ("X-Rate-Limit-Reset", "3600")]
        elif kind == "totaltext":
            headers = [("X-Total-Count", "many")]
        elif kind == "totalnegative":
            headers = [("X-Total-Count", "-1")]
        elif kind == "totalcomma":
            headers = [("X-Total-Count", "{:,}".format(total))]
        elif kind == "totaltwice":  # a stale value first, the real one last
            headers = [("X-Total-Count", str(min(total, count))), ("X-Total-Count", str(total))]
        elif kind == "totalshort":
            headers = [("X-Total-Count", str(min(total, count)))]
        elif kind == "halfpages":  # a gateway that caps pages at half the size asked for
            count = max(1, count // 2)
            body = dumps(srv.school.records(entity, page, count, year))
        elif kind in ("samepage", "loop"):  # the page number is ignored
            body = srv.school.page_body(entity, 1, count, year)
            if kind == "loop":
                headers = []
        elif kind == "shifted" and page > 1:  # each later page starts SHIFT records early
            start = (page - 1) * count - SHIFT
            body = dumps(srv.school.span(entity, start, min(start + count, total - SHIFT), year))
        elif kind == "badjson":
            body = b'[{"person_pk": 1, "first_name": "Broken", "last_name": <b>oops</b>,'
        elif kind == "object":
            body = dumps({"data": srv.school.records(entity, page, count, year), "count": total})
        elif kind == "nonobjects":
            body = dumps([1, "two", 3.5, None, True, ["x"], "Ann Smith"])
        elif kind in ("missing", "wrongtypes", "hugestring"):
            recs = srv.school.records(entity, page, count, year) or [srv.school.record(entity, 0)]
            body = dumps(_break_records(kind, entity, recs))
        elif kind == "deepnest":
            body = b"[" * 100000 + b"]" * 100000
        elif kind == "manypages":
            headers, body = [("X-Total-Count", "5000000")], b"[]"
        elif kind in PAD:  # real records with long notes: a large page, gzip-encoded if asked
            recs = srv.school.records(entity, page, count, year)
            note = ("Notes kept with this record. " * (PAD[kind] // 29 + 1))[:PAD[kind]]
            for rec in recs:
                rec["notes"] = note
            body = dumps(recs)
            if kind.startswith("gzip") and "gzip" in self.headers.get("Accept-Encoding", ""):
                body = gzip.compress(body, compresslevel=6)
                headers.append(("Content-Encoding", "gzip"))
        if body is None:
            body = srv.school.page_body(entity, page, count, year)

        if kind in ("drop", "stall", "trickle"):
            return self.reply_partial(body, headers, kind)
        return self.reply(200, body, headers)

    def authorized(self):
        value = self.headers.get("Authorization", "")
        scheme, _, cred = value.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            given = base64.b64decode(cred.strip(), validate=True)
        except (binascii.Error, ValueError):
            return False
        return hmac.compare_digest(given, self.server.credentials)

    def start(self, code, headers, ctype, length, status_header=True):
        self.send_response(code)
        if status_header:
            status = "%d %s" % (code, HTTPStatus(code).phrase)
            case = self.server.opts.status_case
            self.send_header("Status", status.upper() if case == "upper" else status.lower() if case == "lower"
                             else status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(length))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()

    def reply(self, code, body, headers=(), ctype="application/json; charset=utf-8", status_header=True):
        self.start(code, headers, ctype, len(body), status_header)
        self.wfile.write(body)
        return code

    def reply_partial(self, body, headers, kind):
        """Announce the whole body, then send half of it and hang up (drop) or go quiet
        (stall), or send it a byte at a time, one every --trickle-seconds (trickle)."""
        self.start(200, headers, "application/json; charset=utf-8", len(body))
        stopping = self.server.stopping
        try:
            if kind == "trickle":
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    if stopping.wait(self.server.opts.trickle_seconds):
                        break
            else:
                self.wfile.write(body[:max(1, len(body) // 2)])
                self.wfile.flush()
                if kind == "stall":
                    stopping.wait(self.server.opts.stall_seconds)
        except OSError:
            pass  # the client gave up
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return 200


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, opts, school, faults, tls):
        if ":" in opts.host:
            self.address_family = socket.AF_INET6
        super().__init__((opts.host, opts.port), Handler)
        self.opts, self.school, self.faults, self.tls = opts, school, faults, tls
        self.credentials = ("%s:%s" % (opts.user, opts.token)).encode("utf-8")
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.seen = []
        self.budget_reset, self.budget_used = None, 0

    def finish_request(self, request, client_address):
        # TLS handshake here, in the worker thread, so a slow client cannot hold up accept().
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if self.opts.verbose:
            super().handle_error(request, client_address)

    def log_request_seen(self, handler):
        """Logged before replying, so tests can see a request that is stalled or delayed."""
        entry = {"method": handler.command, "path": handler.path, "status": None,
                 "headers": dict(handler.headers.items())}
        with self.lock:
            self.seen.append(entry)
            del self.seen[:-10000]
        return entry


def is_loopback(host):
    try:
        infos = socket.getaddrinfo(host, None)
    except socket.gaierror:
        return False
    return bool(infos) and all(ipaddress.ip_address(i[4][0].split("%")[0]).is_loopback for i in infos)


HELP_EPILOG = """\
school size:
  --people N is split into facstaff N*15//100, students N*40//100,
  parents N*40//100, alumni = the rest (1000 -> 150/400/400/50).
  Generated alumni graduate 1975..2024 (position mod 50); person_pk of
  generated people is 100000 + position across facstaff, students, parents,
  alumni. Course ids start at 1000, class_pk at 200000.

well-known records (the first records of each entity, as many as it holds):
  facstaff  101 Ann Smith (Faculty, Coach); 102 Zoë Müller-Peña preferred "Zo",
            email ""; 103 Maria D'Angelo, email null (Administrator)
  students  201 Robert "Bob" Jones (preferred_name Bob, Grade 9);
            202 José Núñez nick_name Pepe (K); 203 Siobhán O'Neil
            preferred_name null, email "x" (PK)
  parents   301 Sean O'Brien; 302 Jürgen van der Berg, preferred_name ""
  alumni    401 Chloé de la Cruz (2015); 402 Tom O'Brien-Smith (1999)
  courses   id 77 MA101 Algebra (Math); id 78 EN201 English Literature
  classes   501 MA101-01 "Algebra - Section 1"

requests: GET /<short-code>/v2/<entity>.json?count=C&page=P with Basic auth
  (checked first: 401), else an unknown short code or entity gives 404;
  count is clamped to 1..1000 (default 1000), page defaults to 1; a page past
  the end is []. alumni honour graduation_year; roles and option are ignored.

faults: kind[@entity][#page][*times], e.g. 401@parents#1, html500@students#2,
  429@courses#2*1 (only the first such request); the first fault matching a
  request's entity and page applies to it.
  401 404 429  that status and Status header (429 adds Retry-After: 1, or
               --rate-limit-seconds)
  bare401 bare404  that status without a Status header
  403 503      that status and Status header
  429long      429 with Retry-After: 120
  html500      500 with an HTML page
  empty500     500 with the body [] and the usual X-Total-Count
  redirect     302 to another host
  ratelimit    the page, with X-Rate-Limit-Remaining: 0 and X-Rate-Limit-Reset: 1
               (or --rate-limit-seconds)
  ratelimitlong  the same with X-Rate-Limit-Reset: 3600
  budget       every answer carries X-Rate-Limit-Remaining/-Reset of a budget of
               --rate-budget requests per --rate-limit-seconds; past it, 429
  late         answers after --late-seconds, so later pages overtake it
  shrink       a tenth of the people of each entity, count and pages alike
  badjson      200, body is not JSON
  object       200, a JSON object holding the page instead of an array
  nonobjects   200, an array of numbers, strings, null, ...
  missing      records each lacking one required member (first: last_name)
  wrongtypes   required members of wrong JSON types (arrays, objects, ...)
  hugestring   first record carries a 10 MB string
  deepnest     arrays nested 100000 deep
  manypages    X-Total-Count 5000000 and [] for every page
  nototal      no X-Total-Count header
  totaltext totalnegative totalcomma  X-Total-Count "many", "-1", "2,100"
  totaltwice   X-Total-Count sent twice: one page's worth, then the real total
  totalshort   X-Total-Count of one page's worth (less than the real total)
  halfpages    pages hold half the count asked for (a capping gateway)
  samepage     the page number is ignored: every page is page 1
  loop         the same without X-Total-Count
  shifted      each later page starts 25 records early, the last 25 never come
  drop         headers and half the body, then the connection is closed
  stall        headers and half the body, then silence for --stall-seconds
  trickle      the body one byte at a time, one every --trickle-seconds
  delay        answers normally after --delay-seconds
  gzip         records with 24000 characters of notes (a 24 MB page), gzip-encoded
  oversize     records with 36000 characters of notes (a 36 MB page)
  gzipoversize the same, gzip-encoded

control (no auth): GET /__control/fault?faults=A,B  replace faults (faults= clears;
  without it shows them); GET /__control/requests  requests seen (method, path,
  headers, status); GET /__control/reset  clear that log.
"""


def main(argv=None):
    ap = argparse.ArgumentParser(description="Fake Veracross API v2 directory server.",
                                 epilog=HELP_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1", help="loopback address to bind (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=0, help="port; 0 picks a free one (default 0)")
    ap.add_argument("--short-code", default="demo", help="school short code (default demo)")
    ap.add_argument("--user", default="api_user", help="API user name (default api_user)")
    ap.add_argument("--token", default="api_token", help="API token (default api_token)")
    ap.add_argument("--people", type=int, default=1000, help="number of people (default 1000)")
    ap.add_argument("--courses", type=int, help="number of courses (default max(20, people//100))")
    ap.add_argument("--classes", type=int, help="number of classes (default 2 x courses)")
    ap.add_argument("--seed", type=int, default=1, help="data seed (default 1)")
    ap.add_argument("--cert", help="TLS certificate (PEM); with --key serves HTTPS")
    ap.add_argument("--key", help="TLS private key (PEM)")
    ap.add_argument("--fault", action="append", default=[], metavar="FAULT",
                    help="inject a fault (repeatable; see below)")
    ap.add_argument("--stall-seconds", type=float, default=60, help="stall fault length (default 60)")
    ap.add_argument("--delay-seconds", type=float, default=40, help="delay fault length (default 40)")
    ap.add_argument("--latency-ms", type=float, default=0,
                    help="milliseconds added before every API answer, as a distant server would (default 0)")
    ap.add_argument("--late-seconds", type=float, default=0.5, help="late fault length (default 0.5)")
    ap.add_argument("--rate-budget", type=int, default=8,
                    help="requests per --rate-limit-seconds under the budget fault (default 8)")
    ap.add_argument("--rate-limit-seconds", type=int, default=1,
                    help="wait the 429 and ratelimit faults ask for (default 1)")
    ap.add_argument("--trickle-seconds", type=float, default=1,
                    help="pause between the bytes of the trickle fault (default 1)")
    ap.add_argument("--status-case", choices=("as-is", "upper", "lower"), default="as-is",
                    help="letter case of the Status header text (default as-is: '401 Unauthorized')")
    ap.add_argument("--verbose", action="store_true", help="log requests to stderr")
    opts = ap.parse_args(argv)

    if not is_loopback(opts.host):
        ap.error("refusing to bind non-loopback host %r" % opts.host)
    if bool(opts.cert) != bool(opts.key):
        ap.error("--cert and --key go together")
    try:
        faults = [f for arg in opts.fault for f in parse_faults(arg)]
    except ValueError as e:
        ap.error(str(e))
    tls = None
    if opts.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(opts.cert, opts.key)

    school = School(opts.people, opts.courses, opts.classes, opts.seed)
    server = Server(opts, school, faults, tls)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print("PORT %d" % server.server_address[1], flush=True)
    while not done.wait(0.5):
        pass
    server.stopping.set()  # releases stalled and delayed replies
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

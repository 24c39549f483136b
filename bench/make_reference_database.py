#!/usr/bin/env python3
"""Builds bench/data/reference.sqlite: the countries, their subdivisions,
the currencies and the languages of ISO 3166, 4217 and 639-2 (Debian's
iso-codes, LGPL-2.1-or-later), and the time zones of each country (Debian's
tzdata, zone1970.tab: public domain). Reference data of the kind many
systems hold, for questions asked as their users would ask them.

usage: make_reference_database.py OUTPUT.sqlite
"""
import json
import sqlite3
import sys

ISO = '/usr/share/iso-codes/json/'
ZONES = '/usr/share/zoneinfo/zone1970.tab'


def coordinate(text, degrees):
    """An ISO 6709 coordinate (+DDMM[SS] or +DDDMM[SS]) in decimal degrees."""
    sign = -1 if text[0] == '-' else 1
    digits = text[1:]
    value = int(digits[:degrees]) + int(digits[degrees:degrees + 2]) / 60
    if len(digits) > degrees + 2:
        value += int(digits[degrees + 2:degrees + 4]) / 3600
    return round(sign * value, 4)


def main(output):
    db = sqlite3.connect(output)
    db.executescript('''
        CREATE TABLE countries (code TEXT PRIMARY KEY, alpha_3 TEXT,
          name TEXT, official_name TEXT, numeric_code INTEGER);
        CREATE TABLE subdivisions (code TEXT PRIMARY KEY, name TEXT,
          type TEXT, country_code TEXT REFERENCES countries(code),
          parent TEXT);
        CREATE TABLE currencies (code TEXT PRIMARY KEY, name TEXT,
          numeric_code INTEGER);
        CREATE TABLE languages (code TEXT PRIMARY KEY, alpha_2 TEXT,
          name TEXT);
        CREATE TABLE time_zones (name TEXT PRIMARY KEY,
          country_code TEXT REFERENCES countries(code), latitude REAL,
          longitude REAL, comment TEXT);
    ''')
    for c in json.load(open(ISO + 'iso_3166-1.json'))['3166-1']:
        db.execute('INSERT INTO countries VALUES (?, ?, ?, ?, ?)',
                   (c['alpha_2'], c['alpha_3'], c['name'],
                    c.get('official_name'), int(c['numeric'])))
    for s in json.load(open(ISO + 'iso_3166-2.json'))['3166-2']:
        db.execute('INSERT INTO subdivisions VALUES (?, ?, ?, ?, ?)',
                   (s['code'], s['name'], s['type'], s['code'][:2],
                    s.get('parent')))
    for c in json.load(open(ISO + 'iso_4217.json'))['4217']:
        db.execute('INSERT INTO currencies VALUES (?, ?, ?)',
                   (c['alpha_3'], c['name'], int(c['numeric'])))
    for l in json.load(open(ISO + 'iso_639-2.json'))['639-2']:
        db.execute('INSERT INTO languages VALUES (?, ?, ?)',
                   (l['alpha_3'], l.get('alpha_2'), l['name']))
    for line in open(ZONES, encoding='utf-8'):
        if line.startswith('#') or not line.strip():
            continue
        fields = line.rstrip('\n').split('\t')
        codes, place, zone = fields[0], fields[1], fields[2]
        comment = fields[3] if len(fields) > 3 else None
        split = max(place.rfind('+'), place.rfind('-'))
        latitude = coordinate(place[:split], 2)
        longitude = coordinate(place[split:], 3)
        # The most populous country of a shared zone comes first.
        db.execute('INSERT INTO time_zones VALUES (?, ?, ?, ?, ?)',
                   (zone, codes.split(',')[0], latitude, longitude, comment))
    db.commit()
    db.execute('VACUUM')
    db.close()


if __name__ == '__main__':
    main(sys.argv[1])

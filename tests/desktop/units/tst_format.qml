// The views' pure helpers, each against a table of cases: ages, short numbers, grid levels, dates, quota texts.
import QtQuick
import QtTest
import "qrc:/qml/js/format.js" as Format
import "qrc:/qml/js/settingsCatalog.js" as Catalog

TestCase {
    id: testCase
    name: "Format"

    readonly property double now: Date.parse("2026-12-20T12:00:00.000Z")

    function isoBefore(seconds) {
        return new Date(now - seconds * 1000).toISOString();
    }

    function test_age_text_data() {
        return [
            {
                "tag": "just now",
                "instant": isoBefore(0),
                "expected": "az önce"
            },
            {
                "tag": "59 seconds",
                "instant": isoBefore(59),
                "expected": "az önce"
            },
            {
                "tag": "61 seconds",
                "instant": isoBefore(61),
                "expected": "1 dakika önce"
            },
            {
                "tag": "59 minutes 59 seconds",
                "instant": isoBefore(3599),
                "expected": "59 dakika önce"
            },
            {
                "tag": "one hour",
                "instant": isoBefore(3600),
                "expected": "1 saat önce"
            },
            {
                "tag": "23 hours 59 minutes",
                "instant": isoBefore(86399),
                "expected": "23 saat önce"
            },
            {
                "tag": "25 hours",
                "instant": isoBefore(25 * 3600),
                "expected": "1 gün önce"
            },
            {
                "tag": "ten days",
                "instant": isoBefore(10 * 86400 + 5),
                "expected": "10 gün önce"
            },
            {
                "tag": "in the future counts as now",
                "instant": isoBefore(-600),
                "expected": "az önce"
            },
            {
                "tag": "empty",
                "instant": "",
                "expected": ""
            },
            {
                "tag": "missing",
                "instant": undefined,
                "expected": ""
            },
            {
                "tag": "null",
                "instant": null,
                "expected": ""
            },
            {
                "tag": "unreadable",
                "instant": "yesterday-ish",
                "expected": ""
            }
        ];
    }

    function test_age_text(data) {
        compare(Format.ageText(data.instant, now), data.expected);
    }

    function test_short_number_data() {
        return [
            {
                "tag": "missing",
                "value": undefined,
                "expected": "0"
            },
            {
                "tag": "null",
                "value": null,
                "expected": "0"
            },
            {
                "tag": "zero",
                "value": 0,
                "expected": "0"
            },
            {
                "tag": "999",
                "value": 999,
                "expected": "999"
            },
            {
                "tag": "1000",
                "value": 1000,
                "expected": "1.0K"
            },
            {
                "tag": "1250",
                "value": 1250,
                "expected": "1.3K"
            },
            {
                "tag": "48213",
                "value": 48213,
                "expected": "48.2K"
            },
            {
                "tag": "999999 stays in thousands",
                "value": 999999,
                "expected": "1000.0K"
            },
            {
                "tag": "1000000",
                "value": 1000000,
                "expected": "1.0M"
            },
            {
                "tag": "2500000",
                "value": 2500000,
                "expected": "2.5M"
            },
            {
                "tag": "a numeric text",
                "value": "2500",
                "expected": "2.5K"
            },
            {
                "tag": "not a number",
                "value": "many",
                "expected": "0"
            }
        ];
    }

    function test_short_number(data) {
        compare(Format.shortNumber(data.value), data.expected);
    }

    function test_activity_cells_data() {
        return [
            {
                "tag": "0,0",
                "column": 0,
                "row": 0,
                "value": 0,
                "level": 0,
                "caption": "No activity on this day"
            },
            {
                "tag": "1,0",
                "column": 1,
                "row": 0,
                "value": 50,
                "level": 1,
                "caption": "4 sessions recorded on this day"
            },
            {
                "tag": "0,3",
                "column": 0,
                "row": 3,
                "value": 51,
                "level": 1,
                "caption": "3 sessions recorded on this day"
            },
            {
                "tag": "2,5",
                "column": 2,
                "row": 5,
                "value": 85,
                "level": 2,
                "caption": "8 sessions recorded on this day"
            },
            {
                "tag": "5,0",
                "column": 5,
                "row": 0,
                "value": 95,
                "level": 3,
                "caption": "11 sessions recorded on this day"
            },
            {
                "tag": "6,3",
                "column": 6,
                "row": 3,
                "value": 96,
                "level": 4,
                "caption": "12 sessions recorded on this day"
            },
            {
                "tag": "47,6",
                "column": 47,
                "row": 6,
                "value": 57,
                "level": 1,
                "caption": "5 sessions recorded on this day"
            }
        ];
    }

    function test_activity_cells(data) {
        compare(Format.activityValue(data.column, data.row), data.value);
        compare(Format.activityLevel(data.column, data.row), data.level);
        compare(Format.activityCaption(data.column, data.row), data.caption);
    }

    function test_activity_level_bounds_data() {
        return [
            {
                "tag": "44",
                "value": 44,
                "level": 0
            },
            {
                "tag": "45",
                "value": 45,
                "level": 1
            },
            {
                "tag": "69",
                "value": 69,
                "level": 1
            },
            {
                "tag": "70",
                "value": 70,
                "level": 2
            },
            {
                "tag": "87",
                "value": 87,
                "level": 2
            },
            {
                "tag": "88",
                "value": 88,
                "level": 3
            },
            {
                "tag": "95",
                "value": 95,
                "level": 3
            },
            {
                "tag": "96",
                "value": 96,
                "level": 4
            },
            {
                "tag": "99",
                "value": 99,
                "level": 4
            }
        ];
    }

    function test_activity_level_bounds(data) {
        compare(Format.activityLevelOf(data.value), data.level);
    }

    function test_activity_colours_data() {
        return [
            {
                "tag": "light",
                "dark": false,
                "colours": ["#ebedf0", "#9be9a8", "#40c463", "#30a14e", "#216e39"]
            },
            {
                "tag": "dark",
                "dark": true,
                "colours": ["#1a1a24", "#0e4429", "#006d32", "#26a641", "#39d353"]
            }
        ];
    }

    function test_activity_colours(data) {
        for (var level = 0; level < 5; ++level)
            compare(Format.activityColour(level, data.dark), data.colours[level], "level " + level);
    }

    function test_title_filter_data() {
        return [
            {
                "tag": "empty filter passes a title",
                "title": "Rapor",
                "query": "",
                "expected": true
            },
            {
                "tag": "empty filter passes an untitled one",
                "title": "",
                "query": "",
                "expected": true
            },
            {
                "tag": "contained, other case",
                "title": "Qt Quick Başlık",
                "query": "quick",
                "expected": true
            },
            {
                "tag": "not contained",
                "title": "Qt Quick",
                "query": "sqlite",
                "expected": false
            },
            {
                "tag": "untitled never matches",
                "title": "",
                "query": "yeni",
                "expected": false
            },
            {
                "tag": "missing title never matches",
                "title": undefined,
                "query": "a",
                "expected": false
            }
        ];
    }

    function test_title_filter(data) {
        compare(Format.titleMatches(data.title, data.query), data.expected);
    }

    function test_turkish_date_data() {
        return [
            {
                "tag": "midday",
                "instant": "2026-12-20T12:00:00.000Z",
                "expected": "20.12.2026"
            },
            {
                "tag": "single digits padded",
                "instant": "2026-03-05T12:00:00.000Z",
                "expected": "05.03.2026"
            },
            {
                "tag": "empty",
                "instant": "",
                "expected": "-"
            },
            {
                "tag": "missing",
                "instant": undefined,
                "expected": "-"
            },
            {
                "tag": "unreadable",
                "instant": "not a date",
                "expected": "-"
            }
        ];
    }

    function test_turkish_date(data) {
        compare(Format.turkishDate(data.instant), data.expected);
    }

    function test_local_path_data() {
        return [
            {
                "tag": "windows drive",
                "url": "file:///D:/work",
                "expected": "D:/work"
            },
            {
                "tag": "windows with blanks",
                "url": "file:///C:/My%20Docs/zinth",
                "expected": "C:/My Docs/zinth"
            },
            {
                "tag": "unix keeps its root",
                "url": "file:///home/ayse/projects",
                "expected": "/home/ayse/projects"
            },
            {
                "tag": "already a path",
                "url": "D:/zinth",
                "expected": "D:/zinth"
            },
            {
                "tag": "nothing",
                "url": "",
                "expected": ""
            }
        ];
    }

    function test_local_path(data) {
        compare(Format.localPathFromUrl(data.url), data.expected);
    }

    function test_quota_texts_data() {
        return [
            {
                "tag": "ok",
                "snapshot": {
                    "remaining": 1887600,
                    "ratio": 0.245,
                    "status": "ok"
                },
                "share": 0.245,
                "text": "1.9M kaldı",
                "colour": "#10b981"
            },
            {
                "tag": "warning",
                "snapshot": {
                    "remaining": 420,
                    "ratio": 0.86,
                    "status": "warning"
                },
                "share": 0.86,
                "text": "420 kaldı",
                "colour": "#f59e0b"
            },
            {
                "tag": "over the limit is a full bar",
                "snapshot": {
                    "remaining": 0,
                    "ratio": 1.2,
                    "status": "exhausted"
                },
                "share": 1,
                "text": "Kota doldu",
                "colour": "#ef4444"
            },
            {
                "tag": "unknown status draws as ok",
                "snapshot": {
                    "remaining": 5,
                    "ratio": 0.1,
                    "status": "odd"
                },
                "share": 0.1,
                "text": "5 kaldı",
                "colour": "#10b981"
            },
            {
                "tag": "no snapshot yet",
                "snapshot": null,
                "share": 0,
                "text": "",
                "colour": "#10b981"
            }
        ];
    }

    function test_quota_texts(data) {
        compare(Format.quotaShare(data.snapshot), data.share);
        compare(Format.quotaRemainingText(data.snapshot), data.text);
        compare(Format.quotaColour(data.snapshot ? data.snapshot.status : undefined), data.colour);
    }

    function test_quota_refusal_data() {
        return [
            {
                "tag": "own allowance",
                "message": "User monthly token quota exhausted",
                "expected": true
            },
            {
                "tag": "shared allowance",
                "message": "Global monthly token quota exhausted",
                "expected": true
            },
            {
                "tag": "gateway failure",
                "message": "Ambrel API unavailable",
                "expected": false
            },
            {
                "tag": "nothing",
                "message": "",
                "expected": false
            }
        ];
    }

    function test_quota_refusal(data) {
        compare(Format.isQuotaRefusal(data.message), data.expected);
    }

    function test_quota_reset_note() {
        compare(Format.quotaResetNote({
            "resetDescription": "Jan 1, 2027 03:00 (local)"
        }), "Kota yenilenme zamanı: Jan 1, 2027 03:00 (local)");
        compare(Format.quotaResetNote({}), "");
        compare(Format.quotaResetNote(null), "");
    }

    function test_grouped_number_data() {
        return [
            {
                "tag": "small",
                "value": 999,
                "expected": "999"
            },
            {
                "tag": "thousands",
                "value": 2500000,
                "expected": "2.500.000"
            },
            {
                "tag": "odd length",
                "value": 12345,
                "expected": "12.345"
            },
            {
                "tag": "negative reads as zero",
                "value": -4,
                "expected": "0"
            }
        ];
    }

    function test_grouped_number(data) {
        compare(Format.groupedNumber(data.value), data.expected);
    }

    // Every category of the left column has a view: one of its own or an entry of the table.
    function test_settings_catalog() {
        var names = [];
        for (var g = 0; g < Catalog.GROUPS.length; ++g)
            for (var i = 0; i < Catalog.GROUPS[g].items.length; ++i)
                names.push(Catalog.GROUPS[g].items[i].name);
        compare(names.length, 30);
        compare(Catalog.GROUPS.map(function (group) {
            return group.title;
        }), ["Personal", "Integrations", "Connections", "Coding", "Archive", "Other"]);
        for (var n = 0; n < names.length; ++n) {
            var own = Catalog.hasOwnView(names[n]);
            var listed = Catalog.GENERIC.hasOwnProperty(names[n]);
            verify(own !== listed, names[n]);
            if (listed) {
                var entry = Catalog.GENERIC[names[n]];
                verify(entry.description.length > 0, names[n]);
                verify(entry.switches.length >= 1 && entry.switches.length <= 3, names[n]);
            }
        }
        compare(Catalog.genericEntry("Keyboard shortcuts").switches.map(function (s) {
            return [s.label, s.on];
        }), [["Global kısayolları etkinleştir", true], ["Enter ile mesaj gönder (Shift+Enter yeni satır)", true]]);
        compare(Catalog.genericEntry("Network").switches.map(function (s) {
            return [s.label, s.on];
        }), [["Yerel arka uç bağlantısını otomatik yenile", true], ["Sistem proxy ayarlarını kullan", false]]);
        compare(Catalog.genericEntry("Unheard of").description, "Bu kategoriye ait tercihler aşağıdan düzenlenebilir.");
        compare(Catalog.genericEntry("Unheard of").switches, [
            {
                "label": "Otomatik senkronizasyon",
                "on": true
            }
        ]);
    }
}

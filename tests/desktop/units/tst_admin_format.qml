// The admin console's pure helpers: periods, the daily series, usage bar states, CSV text, allowances.
import QtQuick
import QtTest
import "qrc:/qml/js/adminFormat.js" as AdminFormat

TestCase {
    name: "AdminFormat"

    function test_period_list_data() {
        return [
            {
                "tag": "no oldest account",
                "now": "2026-12-21T03:00:00.000Z",
                "oldest": "",
                "periods": ["2026-12"]
            },
            {
                "tag": "same month",
                "now": "2026-12-21T03:00:00.000Z",
                "oldest": "2026-12-01T00:00:00.000Z",
                "periods": ["2026-12"]
            },
            {
                "tag": "across a year",
                "now": "2027-02-01T00:30:00.000Z",
                "oldest": "2026-11-30T23:59:59.000Z",
                "periods": ["2027-02", "2027-01", "2026-12", "2026-11"]
            },
            {
                "tag": "oldest later than now",
                "now": "2026-12-21T03:00:00.000Z",
                "oldest": "2027-03-01T00:00:00.000Z",
                "periods": ["2026-12"]
            },
            {
                "tag": "unreadable oldest",
                "now": "2026-06-15T12:00:00.000Z",
                "oldest": "yesterday",
                "periods": ["2026-06"]
            }
        ];
    }

    function test_period_list(data) {
        compare(AdminFormat.periodList(new Date(Date.parse(data.now)), data.oldest), data.periods);
    }

    function test_has_usage_data() {
        return [
            {
                "tag": "nothing",
                "summary": {
                    "inputTokens": 0,
                    "outputTokens": 0,
                    "totalRequests": 0
                },
                "used": false
            },
            {
                "tag": "a failed request without tokens",
                "summary": {
                    "inputTokens": 0,
                    "outputTokens": 0,
                    "totalRequests": 1
                },
                "used": true
            },
            {
                "tag": "tokens",
                "summary": {
                    "inputTokens": 5,
                    "outputTokens": 0,
                    "totalRequests": 0
                },
                "used": true
            },
            {
                "tag": "no answer",
                "summary": null,
                "used": false
            }
        ];
    }

    function test_has_usage(data) {
        compare(AdminFormat.hasUsage(data.summary), data.used);
    }

    function test_earliest_instant() {
        compare(AdminFormat.earliest([
            {
                "createdAt": "2026-12-02T00:00:00.000Z"
            },
            {
                "createdAt": ""
            },
            {
                "createdAt": "2026-10-09T08:00:00.000Z"
            },
            {}
        ], "createdAt"), "2026-10-09T08:00:00.000Z");
        compare(AdminFormat.earliest([], "createdAt"), "");
    }

    function test_daily_series_fills_missing_days_data() {
        return [
            {
                "tag": "february of a common year",
                "period": "2027-02",
                "rows": [],
                "days": 28,
                "filled": {}
            },
            {
                "tag": "leap february",
                "period": "2028-02",
                "rows": [],
                "days": 29,
                "filled": {}
            },
            {
                "tag": "two days of usage, one outside the period",
                "period": "2026-12",
                "rows": [
                    {
                        "day": "2026-12-03",
                        "inputTokens": 120,
                        "outputTokens": 30,
                        "requests": 2
                    },
                    {
                        "day": "2026-12-31",
                        "inputTokens": 5,
                        "outputTokens": 7,
                        "requests": 1
                    },
                    {
                        "day": "2026-11-30",
                        "inputTokens": 999,
                        "outputTokens": 999,
                        "requests": 9
                    }
                ],
                "days": 31,
                "filled": {
                    "2": [120, 30, 2],
                    "30": [5, 7, 1]
                }
            }
        ];
    }

    function test_daily_series_fills_missing_days(data) {
        var series = AdminFormat.dailySeries(data.period, data.rows);
        compare(series.length, data.days);
        for (var i = 0; i < series.length; ++i) {
            var day = i + 1;
            compare(series[i].day, data.period + "-" + (day < 10 ? "0" : "") + day);
            compare(series[i].label, (day < 10 ? "0" : "") + day);
            var expected = data.filled.hasOwnProperty(String(i)) ? data.filled[String(i)] : [0, 0, 0];
            compare([series[i].inputTokens, series[i].outputTokens, series[i].requests], expected, series[i].day);
        }
        var totals = AdminFormat.seriesTotals(series);
        var sum = [0, 0, 0];
        for (var key in data.filled) {
            for (var k = 0; k < 3; ++k)
                sum[k] += data.filled[key][k];
        }
        compare([totals.inputTokens, totals.outputTokens, totals.requests], sum);
    }

    function test_request_line_meets_the_axis_top() {
        var series = AdminFormat.dailySeries("2026-12", [
            {
                "day": "2026-12-02",
                "requests": 4
            },
            {
                "day": "2026-12-05",
                "requests": 1
            }
        ]);
        var line = AdminFormat.requestLine(series, 2000);
        compare(line.length, 31);
        compare(line[0], {
            "x": 0.5,
            "y": 0
        });
        compare(line[1], {
            "x": 1.5,
            "y": 2000
        });
        compare(line[4].y, 500);
        compare(AdminFormat.requestLine(AdminFormat.dailySeries("2026-12", []), 10)[3].y, 0, "no requests: a flat line");
    }

    function test_axis_top_data() {
        return [
            {
                "tag": "nothing",
                "value": 0,
                "top": 1
            },
            {
                "tag": "exact power",
                "value": 1000,
                "top": 1000
            },
            {
                "tag": "just above",
                "value": 1001,
                "top": 2000
            },
            {
                "tag": "five",
                "value": 4200,
                "top": 5000
            },
            {
                "tag": "ten",
                "value": 73000,
                "top": 100000
            }
        ];
    }

    function test_axis_top(data) {
        compare(AdminFormat.axisTop(data.value), data.top);
    }

    function test_usage_state_data() {
        return [
            {
                "tag": "nothing used",
                "used": 0,
                "limit": 2500000,
                "state": "ok"
            },
            {
                "tag": "just under the warning share",
                "used": 1999999,
                "limit": 2500000,
                "state": "ok"
            },
            {
                "tag": "at the warning share",
                "used": 2000000,
                "limit": 2500000,
                "state": "warning"
            },
            {
                "tag": "one short of the limit",
                "used": 99,
                "limit": 100,
                "state": "warning"
            },
            {
                "tag": "at the limit",
                "used": 100,
                "limit": 100,
                "state": "exhausted"
            },
            {
                "tag": "over the limit",
                "used": 150,
                "limit": 100,
                "state": "exhausted"
            },
            {
                "tag": "no allowance",
                "used": 0,
                "limit": 0,
                "state": "exhausted"
            }
        ];
    }

    function test_usage_state(data) {
        compare(AdminFormat.usageState(data.used, data.limit), data.state);
    }

    function test_csv_field_data() {
        return [
            {
                "tag": "plain",
                "value": "Ayşe Yılmaz",
                "field": "Ayşe Yılmaz"
            },
            {
                "tag": "number",
                "value": 2500000,
                "field": "2500000"
            },
            {
                "tag": "comma",
                "value": "Yılmaz, Ayşe",
                "field": "\"Yılmaz, Ayşe\""
            },
            {
                "tag": "quotes",
                "value": "the \"boss\"",
                "field": "\"the \"\"boss\"\"\""
            },
            {
                "tag": "line break",
                "value": "one\ntwo",
                "field": "\"one\ntwo\""
            },
            {
                "tag": "formula",
                "value": "=HYPERLINK(\"x\")",
                "field": "\"'=HYPERLINK(\"\"x\"\")\""
            },
            {
                "tag": "leading at sign",
                "value": "@home",
                "field": "'@home"
            },
            {
                "tag": "missing",
                "value": undefined,
                "field": ""
            }
        ];
    }

    function test_csv_field(data) {
        compare(AdminFormat.csvField(data.value), data.field);
    }

    function test_users_csv_rows() {
        var text = AdminFormat.usersCsv([
            {
                "userId": "u-1",
                "email": "ayse@example.com",
                "name": "Yılmaz, Ayşe",
                "status": "active",
                "inputTokens": 1200,
                "outputTokens": 300,
                "requests": 4,
                "limit": 2500000,
                "quotaOverride": 0
            },
            {
                "userId": "u-2",
                "email": "mert@example.com",
                "name": "Mert \"MD\" Demir",
                "status": "active",
                "inputTokens": 0,
                "outputTokens": 0,
                "requests": 0,
                "limit": 5000,
                "quotaOverride": 5000
            }
        ]);
        compare(text, "userId,email,name,status,inputTokens,outputTokens,requests,limit,quotaOverride\r\n" + "u-1,ayse@example.com,\"Yılmaz, Ayşe\",active,1200,300,4,2500000,0\r\n" + "u-2,mert@example.com,\"Mert \"\"MD\"\" Demir\",active,0,0,0,5000,5000\r\n");
        compare(AdminFormat.usersCsv([]), "userId,email,name,status,inputTokens,outputTokens,requests,limit,quotaOverride\r\n", "a header row even without entries");
    }

    function test_daily_csv_rows() {
        var series = AdminFormat.dailySeries("2027-02", [
            {
                "day": "2027-02-02",
                "inputTokens": 10,
                "outputTokens": 5,
                "requests": 1
            }
        ]);
        var lines = AdminFormat.dailyCsv(series).split("\r\n");
        compare(lines.length, 1 + 28 + 1, "header, one row per day, the final line end");
        compare(lines[0], "day,inputTokens,outputTokens,requests");
        compare(lines[1], "2027-02-01,0,0,0");
        compare(lines[2], "2027-02-02,10,5,1");
        compare(lines[28], "2027-02-28,0,0,0");
        compare(lines[29], "");
    }

    function test_parse_allowance_data() {
        return [
            {
                "tag": "zero",
                "text": "0",
                "ok": true,
                "value": 0
            },
            {
                "tag": "blanks around",
                "text": "  150000 ",
                "ok": true,
                "value": 150000
            },
            {
                "tag": "negative",
                "text": "-5",
                "ok": false
            },
            {
                "tag": "words",
                "text": "çok",
                "ok": false
            },
            {
                "tag": "fraction",
                "text": "1.5",
                "ok": false
            },
            {
                "tag": "empty",
                "text": "",
                "ok": false
            },
            {
                "tag": "grouped",
                "text": "2.500.000",
                "ok": false
            },
            {
                "tag": "too long",
                "text": "1234567890123456",
                "ok": false
            }
        ];
    }

    function test_parse_allowance(data) {
        var parsed = AdminFormat.parseAllowance(data.text);
        compare(parsed.ok, data.ok);
        if (data.ok)
            compare(parsed.value, data.value);
    }

    function test_ranked_breakdown() {
        var list = AdminFormat.ranked([
            {
                "model": "small",
                "provider": "p1",
                "inputTokens": 100,
                "outputTokens": 0,
                "requests": 3
            },
            {
                "model": "large",
                "provider": "p2",
                "inputTokens": 200,
                "outputTokens": 100,
                "requests": 1
            }
        ], 400);
        compare(list.map(function (e) {
            return e.model;
        }), ["large", "small"]);
        compare(list[0].tokens, 300);
        compare(list[0].share, 0.75);
        compare(list[1].share, 0.25);
        compare(AdminFormat.percentText(list[0].share), "75.0%");
        // Without the period's totals the shares are of the listed entries.
        compare(AdminFormat.ranked([
            {
                "provider": "p",
                "inputTokens": 2,
                "outputTokens": 2
            }
        ], 0)[0].share, 1);
    }

    function test_rows_follow_the_answered_user() {
        var row = AdminFormat.summaryRow({
            "userId": "u-2",
            "email": "a@b.c",
            "name": "A",
            "status": "active",
            "inputTokens": 10,
            "outputTokens": 5,
            "requests": 1,
            "limit": 2500000,
            "quotaOverride": 0
        }, {
            "u-2": {
                "id": "u-2",
                "role": "admin",
                "isAdmin": true
            }
        });
        compare(row.used, 15);
        compare(row.role, "admin");
        verify(row.isAdmin);
        var changed = AdminFormat.applyUser(row, {
            "id": "u-2",
            "email": "a@b.c",
            "name": "A",
            "status": "disabled",
            "role": "user",
            "isAdmin": false
        });
        compare([changed.status, changed.role, changed.isAdmin, changed.used], ["disabled", "user", false, 15]);
        compare(row.status, "active", "the old row is left as it was");
        compare(AdminFormat.applyOverride(row, 9000).limit, 9000);
        compare(AdminFormat.applyOverride(row, 0).limit, 2500000);
        var hit = AdminFormat.searchRow({
            "id": "u-9",
            "email": "x@y.z",
            "name": "X",
            "status": "disabled",
            "role": "user",
            "isAdmin": false
        }, {});
        compare([hit.userId, hit.used, hit.limit, hit.status], ["u-9", 0, -1, "disabled"]);
    }

    function test_audit_details_and_local_time() {
        compare(AdminFormat.auditDetails({
            "target": "u-2",
            "details": {
                "role": "admin"
            }
        }), "u-2 · {\"role\":\"admin\"}");
        compare(AdminFormat.auditDetails({
            "target": "",
            "details": {}
        }), "");
        var iso = "2026-12-21T03:04:05.000Z";
        var d = new Date(Date.parse(iso));
        var pad = function (n) {
            return (n < 10 ? "0" : "") + n;
        };
        compare(AdminFormat.localTime(iso), d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " + pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":05");
        compare(AdminFormat.localTime("later"), "-");
    }
}

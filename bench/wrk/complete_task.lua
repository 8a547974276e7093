-- POST /completeTask with one completion, the same on every request: each one adds a row.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"uid": 3, "tid": 7, "time": "2026-12-21 09:00", "pointsGained": 10}'

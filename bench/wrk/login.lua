-- POST /login for the fixture's user whose stored password is the plain text itself.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"name": "plain", "password": "plain-secret"}'

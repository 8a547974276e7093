-- POST to a path that no route takes: the engine's not-found reply.
wrk.method = "POST"
wrk.body = ""

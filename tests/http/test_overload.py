"""Overload: work the workers cannot take on soon is answered at once with 503 "Server busy",
a request that waited too long or whose client has gone is never started, and the sign-up page
has workers of its own, so neither a crowd of log-ins nor a blocked database holds it up."""
import json
import os
import socket
import sqlite3
import threading
import time

import requests

import quillon

ONE_CORE = str(max(os.sched_getaffinity(0)))


def post_login(service, username, password, timeout=30):
    started = time.monotonic()
    reply = requests.post(service.base + "/api/login",
                          data=json.dumps({"username": username, "password": password}),
                          timeout=timeout)
    return reply, time.monotonic() - started


def in_background(function, *args):
    result = {}

    def run():
        result["value"] = function(*args)

    thread = threading.Thread(target=run)
    thread.start()
    return thread, result


def hold_database(service):
    """An exclusive lock on the credentials file, as another writer holds it."""
    con = sqlite3.connect(service.db_path, isolation_level=None)
    con.execute("BEGIN EXCLUSIVE")
    return con


def test_a_crowd_of_log_ins_is_refused_at_once_past_what_the_workers_can_take(launch):
    service = launch(cpus=ONE_CORE, env={"CONFIG.LOGINRATE": "0", "CONFIG.USERLOGINRATE": "0"})
    quillon.add_user(service.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("secret", cost=10))
    threads = [in_background(post_login, service, "ann", "secret") for _ in range(48)]
    page_started = time.monotonic()
    page = requests.get(service.base + "/signup", timeout=30)
    page_took = time.monotonic() - page_started
    replies = []
    for thread, result in threads:
        thread.join()
        replies.append(result["value"])
    statuses = [reply.status_code for reply, _ in replies]
    assert set(statuses) <= {200, 503}, statuses
    # One worker takes 8 at a time, each a hash of about 50 ms: most are refused.
    assert statuses.count(200) >= 1 and statuses.count(503) >= 16, statuses
    for reply, took in replies:
        if reply.status_code == 503:
            assert reply.text == "Server busy"
            assert reply.headers["Retry-After"] == "2"
            assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
            assert took < 1.0, took
    assert page.status_code == 200 and page_took < 2.0, page_took
    assert post_login(service, "ann", "secret")[0].status_code == 200


def test_a_blocked_database_holds_neither_the_sign_up_page_nor_the_queue(launch):
    service = launch(cpus=ONE_CORE, env={"CONFIG.QUEUETIMEOUT": "1"})
    quillon.add_user(service.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("secret"))
    lock = hold_database(service)
    first = in_background(post_login, service, "ann", "secret")
    time.sleep(0.3)  # it holds the only worker, waiting for the lock
    queued = in_background(post_login, service, "ann", "secret")
    time.sleep(0.3)
    started = time.monotonic()
    page = requests.get(service.base + "/signup", timeout=30)
    assert page.status_code == 200 and time.monotonic() - started < 2.0
    time.sleep(2.0)
    lock.rollback()
    lock.close()
    for thread, _ in (first, queued):
        thread.join()
    assert first[1]["value"][0].status_code == 200
    # It waited past the queue's second, so it was answered unserved.
    reply = queued[1]["value"][0]
    assert (reply.status_code, reply.text) == (503, "Server busy")


def test_a_request_whose_client_has_gone_is_never_started(launch):
    service = launch(cpus=ONE_CORE, env={"CONFIG.QUEUETIMEOUT": "0"})
    stored = "bcrypt:" + quillon.bcrypt_hash("secret")
    quillon.add_user(service.db_path, "ann", stored)
    lock = hold_database(service)
    first = in_background(post_login, service, "ann", "secret")
    time.sleep(0.3)
    body = json.dumps({"username": "ann", "password": stored, "newpass": "changed!"}).encode()
    with socket.create_connection(("127.0.0.1", service.port)) as gone:
        gone.sendall(b"POST /api/changepass HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s"
                     % (len(body), body))
        time.sleep(0.3)  # queued behind the first
    time.sleep(0.2)
    lock.rollback()
    lock.close()
    first[0].join()
    assert first[1]["value"][0].status_code == 200
    time.sleep(1.0)
    assert quillon.stored_value(service.db_path, "ann") == stored
    assert service.proc.poll() is None

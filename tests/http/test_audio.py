"""GET /signup/audio: the session's captcha read aloud as a WAV file, bound to the session
cookie, counted against the sign-up page's rate limit, and never written to the logs."""
import math
import struct
import time

import pytest
import requests

import leak_scan
import session_cookie
from test_abuse import assert_limited, signup_site
from test_signup import SECRET, Visitor

NOISE_AMPLITUDE = 900  # the largest noise sample the service mixes in


def parse_wav(body):
    """(sample rate, samples) of a mono 16-bit PCM RIFF/WAVE file; asserts its layout."""
    assert body[:4] == b"RIFF" and body[8:12] == b"WAVE"
    assert struct.unpack("<I", body[4:8])[0] == len(body) - 8
    assert body[12:16] == b"fmt "
    size, fmt, channels, rate, byte_rate, align, bits = struct.unpack("<IHHIIHH", body[16:36])
    assert (size, fmt, channels, bits, align) == (16, 1, 1, 16, 2)
    assert byte_rate == rate * 2
    assert body[36:40] == b"data"
    data_length = struct.unpack("<I", body[40:44])[0]
    assert data_length == len(body) - 44 and data_length % 2 == 0
    return rate, struct.unpack(f"<{data_length // 2}h", body[44:])


def audio(service, cookie=None):
    return requests.get(service.base + "/signup/audio",
                        cookies={"currentsession": cookie} if cookie else None)


def forged_cookie(values):
    """A cookie the service accepts, holding the values given (the test knows the secret)."""
    if "captcha" in values:
        leak_scan.REGISTRY.secret(leak_scan.CAPTCHA, values["captcha"])
    return session_cookie.encode(SECRET, values, int(time.time()))


FRAME = 220  # 10 ms at 22050 samples per second


def word_lengths(samples, loud=1500, gap=45):
    """The lengths, in 10 ms frames, of the stretches of speech between the pauses of at
    least 450 ms that separate the characters (those inside one are 340 ms at most). The noise stays below loud."""
    frames = [math.sqrt(sum(x * x for x in samples[i:i + FRAME]) / FRAME)
              for i in range(0, len(samples) - FRAME + 1, FRAME)]
    lengths, start, quiet = [], None, 0
    for i, level in enumerate(frames):
        if level > loud:
            start = i if start is None else start
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet == gap:
                lengths.append(i - gap + 1 - start)
                start, quiet = None, 0
    if start is not None:
        lengths.append(len(frames) - quiet - start)
    return lengths


def same_speech(a, b):
    """Whether two clips speak alike. The voice varies a little from run to run (up to 50 ms
    a character here) and the noise is new each time, so the samples never match; the rhythm
    does. A letter's case changes a word ("capital", "small"): 120 ms and more; a digit for a
    letter, or a character missing, more still."""
    wa, wb = word_lengths(a), word_lengths(b)
    return len(wa) == len(wb) and all(abs(x - y) <= 8 for x, y in zip(wa, wb))


def unlike(answer):
    """answer with its first character's sound changed: a letter in the other case, a digit
    as a capital letter."""
    first = answer[0]
    changed = first.swapcase() if first.isalpha() else "W"
    return changed + answer[1:]


@pytest.fixture
def site(launch):
    return signup_site(launch, challengerate="0")


def test_the_reply_is_a_mono_16_bit_wav_with_noise(site):
    visitor = Visitor(site)
    visitor.visit()
    reply = visitor.http.get(site.base + "/signup/audio")
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "audio/wav"
    assert reply.headers["Cache-Control"] == "no-store"
    assert "Set-Cookie" not in reply.headers  # the challenge stays as it was
    rate, samples = parse_wav(reply.content)
    assert rate == 22050  # the voice's own rate
    # Six characters spoken twice with pauses: well over five seconds, under a minute.
    assert 5 * rate < len(samples) < 60 * rate
    # The 300 ms before the speech are the noise alone: present, and light.
    lead = samples[:rate * 3 // 10]
    assert any(lead) and max(map(abs, lead)) <= NOISE_AMPLITUDE
    assert max(map(abs, samples)) > 8 * NOISE_AMPLITUDE  # the speech is far above it


def test_the_clip_speaks_the_challenge_of_the_cookie_it_comes_with(site):
    def spoken(text):
        return parse_wav(audio(site, forged_cookie({"captcha": text, "id": "t"})).content)[1]

    first, second = Visitor(site), Visitor(site)
    first.visit()
    second.visit()
    for visitor in (first, second):
        _, clip = parse_wav(audio(site, visitor.cookie).content)
        assert same_speech(clip, spoken(visitor.answer))
        assert not same_speech(clip, spoken(unlike(visitor.answer)))
    _, a1 = parse_wav(audio(site, first.cookie).content)
    _, a2 = parse_wav(audio(site, first.cookie).content)
    assert a1 != a2  # new noise each time
    # A new visit replaces the challenge: the new cookie speaks the new one, the old the old.
    old = first.answer, first.cookie
    first.visit()
    assert same_speech(parse_wav(audio(site, first.cookie).content)[1], spoken(first.answer))
    assert same_speech(parse_wav(audio(site, old[1]).content)[1], spoken(old[0]))


def test_letter_case_is_spoken(site):
    # The same letters in another case must sound different: "capital C" is not "small c".
    def clip(text):
        return parse_wav(audio(site, forged_cookie({"captcha": text, "id": "t"})).content)[1]

    spoken = clip("Cc0Oo9")
    assert same_speech(spoken, clip("Cc0Oo9"))
    for other in ["cC0Oo9", "Cc0oO9", "Cc0Oo6", "Cc0Oo"]:
        assert not same_speech(spoken, clip(other)), other


NO_CHALLENGE = (403, "No sign-up challenge in this session: load /signup first")


@pytest.mark.parametrize("cookie", [
    None,                                          # no cookie at all
    lambda: forged_cookie({}),                     # a valid session without a challenge
    lambda: forged_cookie({"id": "t"}),            # a token but no captcha
    lambda: forged_cookie({"captcha": "", "id": "t"}),
    lambda: forged_cookie({"captcha": "Ab3dE9", "id": "t"})[:-4] + "AAA=",  # tampered
], ids=["none", "empty", "token-only", "empty-captcha", "tampered"])
def test_without_a_challenge_in_the_session_the_reply_is_403(site, cookie):
    reply = audio(site, cookie() if cookie else None)
    assert (reply.status_code, reply.text) == NO_CHALLENGE
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"


def test_after_a_sign_up_the_cookie_it_returns_speaks_nothing(site):
    visitor = Visitor(site)
    visitor.visit()
    assert visitor.sign_up("newuser").text == "Success"
    reply = visitor.http.get(site.base + "/signup/audio")
    assert (reply.status_code, reply.text) == NO_CHALLENGE


def test_audio_and_the_sign_up_page_share_one_rate_limit(launch):
    site = signup_site(launch, challengerate="3/600")
    visitor = Visitor(site)
    visitor.visit()
    assert visitor.http.get(site.base + "/signup/audio").status_code == 200
    assert audio(site).status_code == 403  # refused for its cookie, but counted
    # A clip takes seconds to make under the sanitizers, and the bucket refills meanwhile.
    assert_limited(visitor.http.get(site.base + "/signup/audio"), 200, slack=20)
    assert_limited(requests.get(site.base + "/signup"), 200, slack=20)
    # Another client has its own bucket.
    other = visitor.http.get(site.base + "/signup/audio",
                             headers={"X-Forwarded-For": "198.51.100.7"})
    assert other.status_code == 200


def test_the_characters_never_reach_the_logs(site):
    answers = []
    for _ in range(5):
        visitor = Visitor(site)
        visitor.visit()
        assert visitor.http.get(site.base + "/signup/audio").status_code == 200
        answers.append(visitor.answer)
    site.stop()
    logs = site.stdout() + site.stderr()
    assert [answer for answer in answers if answer in logs] == []


def test_without_voice_data_the_reply_is_500_and_the_log_names_no_character(launch, tmp_path):
    # The library looks for its data where ESPEAK_DATA_PATH says: an empty directory here.
    site = signup_site(launch, challengerate="0")
    site.stop()
    site.env = {"ESPEAK_DATA_PATH": str(tmp_path)}
    site.start()
    visitor = Visitor(site)
    visitor.visit()
    for _ in range(2):  # the failure stays; the service keeps serving
        reply = visitor.http.get(site.base + "/signup/audio")
        assert (reply.status_code, reply.text) == (500, "Failed to synthesise captcha audio")
    assert visitor.http.get(site.base + "/signup").status_code == 200
    site.stop()
    errors = [line for line in site.stdout_lines() if line.startswith("[ERROR]")]
    assert len(errors) == 2
    assert all(line.startswith("[ERROR] Failed to synthesise captcha audio at ")
               and line.endswith(": eSpeak NG could not load its voice data") for line in errors)
    assert visitor.answer not in site.stdout() + site.stderr()


def test_the_speech_engine_never_reaches_for_a_sound_server(launch, tmp_path):
    """Synthesis goes into memory only: no connection to a sound server, nothing made in the
    home directory, nothing said about it on standard error."""
    home = tmp_path / "home"
    home.mkdir()
    service = signup_site(lambda **kwargs: launch(env={
        "HOME": str(home), "XDG_RUNTIME_DIR": str(home),
        "XDG_CONFIG_HOME": str(home / ".config")}, **kwargs), challengerate="0")
    visitor = Visitor(service)
    visitor.visit()
    assert visitor.http.get(service.base + "/signup/audio").status_code == 200
    assert list(home.iterdir()) == []
    assert "pulse" not in service.stderr().lower()

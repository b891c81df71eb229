# What GitHub's runner does with a workflow, as far as the hosted gate
# (.ci/hosted/run-job) and the workflows gate (.ci/check-workflows) need
# it: the shell of a run: step, the expressions, the matrix, and the
# files that steps write to $GITHUB_OUTPUT and $GITHUB_ENV.  A module of
# those two scripts, not a script of its own.
import itertools
import json
import re

# actions/runner, src/Runner.Worker/Handlers/ScriptHandlerHelpers.cs
# (_defaultArguments): the arguments of each shell named by shell:.
ARGUMENTS = {
    "bash": "--noprofile --norc -e -o pipefail {0}",
    "sh": "-e {0}",
    "pwsh": "-command \". '{0}'\"",
    "powershell": "-command \". '{0}'\"",
    "cmd": "/D /E:ON /V:OFF /S /C \"CALL \"{0}\"\"",
    "python": "{0}",
}


def shell_of(workflow, job, step):
    """The command that the runner starts a run: step with, as
    (WORDS, NAME): WORDS with {0} for the script's path, and NAME the
    language that it reads the script as (bash, sh, pwsh, ...).

    actions/runner, src/Runner.Worker/Handlers/ScriptHandler.cs
    (RunAsync): the step's shell:, else the job's defaults.run.shell (the
    workflow's defaults are folded into the job's, GitHub's "Workflow
    syntax": defaults.run); else, on Windows, pwsh; elsewhere the
    script's format is sh's, "-e {0}", started in a container as "sh"
    (the image's, Debian's dash) and on a machine with the bash that the
    PATH finds (Apple's /bin/bash 3.2 on macOS), or sh without one.
    actionlint does not check this (rhysd/actionlint#374)."""
    shell = step.get("shell")
    for scope in (job, workflow):
        if shell is None:
            shell = ((scope.get("defaults") or {}).get("run")
                     or {}).get("shell")
    if shell is None:
        if "windows" in str(job.get("runs-on")):
            return ["pwsh"] + split(ARGUMENTS["pwsh"]), "pwsh"
        if "container" in job:
            return ["sh", "-e", "{0}"], "sh"
        return ["bash", "-e", "{0}"], "bash"
    words = split(shell)
    name = words[0]
    if len(words) == 1:
        words += split(ARGUMENTS.get(name, "{0}"))
    # msys2 {0} (msys2/setup-msys2's README) is MSYS2's bash.
    return words, "bash" if name == "msys2" else name


def split(args):
    """Words of a shell: option, as the runner's ParseShellOptionString and
    then the process's command line split them (quotes kept simple)."""
    return [w.strip('"') for w in re.findall(r'"[^"]*"|\S+', args)]


# Expressions, as GitHub's "Evaluate expressions in workflows and
# actions" writes them: literals, contexts, operators and functions.
TOKEN = re.compile(r"\s*(?:(?P<num>-?\d+(?:\.\d+)?)|'(?P<str>(?:[^']|'')*)'"
                   r"|(?P<op>==|!=|<=|>=|&&|\|\||[!<>()\[\].,*])"
                   r"|(?P<name>[A-Za-z_][\w-]*))")


class ExpressionError(Exception):
    pass


def truthy(v):
    return v not in (None, False, 0, "") and not (
        isinstance(v, float) and v != v)


def text(v):
    """A value as the runner writes it into a string."""
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (dict, list)):
        return json.dumps(v, indent=2)
    if isinstance(v, float) and v == int(v):
        return str(int(v))
    return str(v)


def equal(a, b):
    # Strings compare ignoring case; other types by value.
    if isinstance(a, str) and isinstance(b, str):
        return a.lower() == b.lower()
    return a == b


class Evaluator:
    def __init__(self, contexts, status="success"):
        self.contexts, self.status = contexts, status

    def eval(self, source):
        self.tokens = []
        pos = 0
        source = source.strip()
        while pos < len(source):
            m = TOKEN.match(source, pos)
            if not m or m.end() == pos:
                raise ExpressionError("cannot read %r at %r"
                                      % (source, source[pos:]))
            self.tokens.append(m)
            pos = m.end()
        self.i = 0
        value = self.parse_or()
        if self.i != len(self.tokens):
            raise ExpressionError("cannot read %r" % source)
        return value

    def peek(self, op=None):
        if self.i >= len(self.tokens):
            return None
        t = self.tokens[self.i]
        if op is not None:
            return t if t.group("op") == op else None
        return t

    def take(self, op):
        if not self.peek(op):
            raise ExpressionError("expected %s" % op)
        self.i += 1

    def parse_or(self):
        v = self.parse_and()
        while self.peek("||"):
            self.i += 1
            w = self.parse_and()
            v = v if truthy(v) else w
        return v

    def parse_and(self):
        v = self.parse_cmp()
        while self.peek("&&"):
            self.i += 1
            w = self.parse_cmp()
            v = w if truthy(v) else v
        return v

    def parse_cmp(self):
        v = self.parse_not()
        while self.peek() and self.peek().group("op") in ("==", "!=", "<",
                                                         ">", "<=", ">="):
            op = self.peek().group("op")
            self.i += 1
            w = self.parse_not()
            if op in ("==", "!="):
                v = equal(v, w) == (op == "==")
            else:
                v = {"<": v < w, ">": v > w, "<=": v <= w, ">=": v >= w}[op]
        return v

    def parse_not(self):
        if self.peek("!"):
            self.i += 1
            return not truthy(self.parse_not())
        return self.parse_primary()

    def parse_primary(self):
        t = self.peek()
        if t is None:
            raise ExpressionError("an expression ends early")
        self.i += 1
        if t.group("op") == "(":
            v = self.parse_or()
            self.take(")")
        elif t.group("num") is not None:
            v = float(t.group("num"))
        elif t.group("str") is not None:
            v = t.group("str").replace("''", "'")
        elif t.group("name"):
            name = t.group("name")
            if self.peek("("):
                self.i += 1
                args = []
                while not self.peek(")"):
                    args.append(self.parse_or())
                    if not self.peek(")"):
                        self.take(",")
                self.take(")")
                v = self.call(name, args)
            elif name in ("true", "false", "null"):
                v = {"true": True, "false": False, "null": None}[name]
            elif name in self.contexts:
                v = self.contexts[name]
            else:
                raise ExpressionError("no context %s here" % name)
        else:
            raise ExpressionError("unexpected %s" % t.group(0))
        while self.peek(".") or self.peek("["):
            if self.peek("."):
                self.i += 1
                key = self.peek()
                self.i += 1
                key = key.group("name") if key else None
            else:
                self.i += 1
                key = self.parse_or()
                self.take("]")
            if isinstance(v, dict):
                v = next((x for k, x in v.items() if equal(k, key)), None)
            elif isinstance(v, list) and isinstance(key, float):
                v = v[int(key)] if 0 <= key < len(v) else None
            else:
                v = None
        return v

    def call(self, name, args):
        name = name.lower()
        if name == "success":
            return self.status == "success"
        if name == "failure":
            return self.status == "failure"
        if name == "always":
            return True
        if name == "cancelled":
            return False
        if name == "fromjson":
            return json.loads(args[0])
        if name == "tojson":
            return json.dumps(args[0], indent=2)
        if name == "contains":
            if isinstance(args[0], list):
                return any(equal(x, args[1]) for x in args[0])
            return text(args[1]).lower() in text(args[0]).lower()
        if name == "startswith":
            return text(args[0]).lower().startswith(text(args[1]).lower())
        if name == "endswith":
            return text(args[0]).lower().endswith(text(args[1]).lower())
        if name == "format":
            return re.sub(r"\{(\d+)\}", lambda m: text(args[int(m.group(1))
                                                             + 1]),
                          args[0])
        if name == "join":
            sep = args[1] if len(args) > 1 else ","
            return sep.join(text(x) for x in args[0])
        raise ExpressionError("no function %s here" % name)

    def substitute(self, value):
        """A workflow value with its ${{ }} evaluated: a value that is one
        expression alone keeps its type (a matrix's fromJSON list)."""
        if isinstance(value, dict):
            return {k: self.substitute(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self.substitute(v) for v in value]
        if not isinstance(value, str):
            return value
        m = re.fullmatch(r"\s*\$\{\{(.*?)\}\}\s*", value, re.S)
        if m:
            return self.eval(m.group(1))
        return re.sub(r"\$\{\{(.*?)\}\}",
                      lambda m: text(self.eval(m.group(1))), value,
                      flags=re.S)

    def condition(self, cond):
        """An if: as the runner takes it: success() unless it calls a
        status function itself (GitHub's "Workflow syntax": if)."""
        if cond is None:
            return self.status == "success"
        if isinstance(cond, bool):
            return cond and self.status == "success"
        cond = re.sub(r"^\s*\$\{\{(.*)\}\}\s*$", r"\1", str(cond), flags=re.S)
        if not re.search(r"\b(success|failure|always|cancelled)\s*\(",
                         cond):
            cond = "success() && (%s)" % cond
        return truthy(self.eval(cond))


def matrix_rows(strategy, evaluator):
    """Each combination of a strategy's matrix, in order, as a dict."""
    matrix = evaluator.substitute((strategy or {}).get("matrix") or {})
    if not isinstance(matrix, dict):
        raise ExpressionError("the matrix is not a mapping: %r" % matrix)
    for key in ("include", "exclude"):
        if key in matrix:
            raise ExpressionError("no matrix %s here" % key)
    keys = list(matrix)
    return [dict(zip(keys, row))
            for row in itertools.product(*(matrix[k] for k in keys))]


def read_commands(path):
    """NAME=VALUE lines, and NAME<<DELIMITER ... DELIMITER blocks, of a
    $GITHUB_OUTPUT or $GITHUB_ENV file (GitHub's "Workflow commands":
    setting an output parameter, multiline strings)."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return {}
    values, i = {}, 0
    while i < len(lines):
        line = lines[i]
        i += 1
        m = re.fullmatch(r"([^=<]+)<<(.+)", line)
        if m:
            block = []
            while i < len(lines) and lines[i] != m.group(2):
                block.append(lines[i])
                i += 1
            i += 1
            values[m.group(1)] = "\n".join(block)
        elif "=" in line:
            name, value = line.split("=", 1)
            values[name] = value
    return values


def output_keys(script):
    """The keys that a run: block writes to $GITHUB_OUTPUT with echo or
    printf (KEY=... or KEY<<...)."""
    return set(re.findall(
        r"^\s*(?:echo|printf)\s+(?:-\w+\s+)?[\"']?([\w-]+)(?:=|<<).*"
        r">>\s*\"?\$\{?GITHUB_OUTPUT", script, re.M))

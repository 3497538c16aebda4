"""What the scripted devices share: the program's lines as they come, cut
at the CR that ends each one."""


class LineCutter:
    """Holds what has come of a line until its CR."""

    def __init__(self):
        self.partial = b""

    def cut(self, data):
        """The lines that `data` completes, in order, without their CRs."""
        *lines, self.partial = (self.partial + data).split(b"\r")
        return lines

    def drop(self):
        """Forgets a line begun, as at the start of a new run."""
        self.partial = b""

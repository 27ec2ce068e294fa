"""The base of the module's enumerations."""

import enum

# Format codes that only a number takes; every other format shows the name.
_NUMBER_FORMATS = frozenset("bcdeEfFgGnoxX%")


class NamedIntEnum(enum.IntEnum):
    """An int enumeration whose str() and f-string form is the member's name.

    ``str(ProfileStepKind.Exchange) == "Exchange"``; a numeric format (``f"{kind:d}"``,
    ``f"{kind:x}"``) still formats the number.
    """

    def __str__(self) -> str:
        """The member's name."""
        return self.name

    def __format__(self, format_code: str) -> str:
        """The name, formatted by `format_code`; the number for a numeric format code."""
        if format_code and format_code[-1] in _NUMBER_FORMATS:
            return int.__format__(int(self), format_code)
        return format(self.name, format_code)

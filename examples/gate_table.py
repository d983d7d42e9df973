"""Prints the number of named gate kinds the library knows."""
import zazuridu3.core as core

print(f"zazuridu3 knows {len(core.GateType.__members__)} named gate kinds")

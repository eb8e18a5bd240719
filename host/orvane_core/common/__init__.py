"""Shared building blocks of the statement objects."""
